// The page's local storage and IndexedDB outlive the process: one start writes and closes its
// window as a user would, the next start over the same data folder reads. Each half runs in a
// process of its own (this test program, started again in one of its two storage modes).
#include <gtk/gtk.h>

#include <string>

#include "child_process.hpp"
#include "engine.hpp"
#include "scratch_folder.hpp"

namespace qola::testing {
namespace {

using StorageAcrossRestarts = EngineTest;

TEST_F(StorageAcrossRestarts, LocalStorageAndIndexedDbOutliveTheProcess) {
  ScratchFolder data("qola-restart-data");
  const std::vector<std::string> environment = {"QOLA_TEST_DATA_HOME=" + data.path()};
  const auto first = run_in_own_group({own_program_path(), "--storage-half=write"}, environment);
  ASSERT_TRUE(first.exited_cleanly) << first.output;
  const auto second = run_in_own_group({own_program_path(), "--storage-half=read"}, environment);
  ASSERT_TRUE(second.exited_cleanly) << second.output;
  EXPECT_EQ(second.output, "localStorage: \"kept\"; IndexedDB: 42\n");
}

}  // namespace

int storage_half(const std::string& half) {
  auto& shell = engine();
  if (half == "write") {
    if (shell.run("localStorage.setItem('qola.test.v1', 'kept'); return true") != "true") return 1;
    if (shell.run(R"JS(
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open('qola-test', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('records');
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      await new Promise((resolve, reject) => {
        const tx = db.transaction('records', 'readwrite');
        tx.objectStore('records').put({ value: 42 }, 'answer');
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
      db.close();
      return true;)JS") != "true") {
      return 1;
    }
    gtk_widget_destroy(GTK_WIDGET(shell.host->window("main")));
    shell.pump(0.5);
    return 0;
  }
  const std::string stored = shell.run("return localStorage.getItem('qola.test.v1')");
  const std::string record = shell.run(R"JS(
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('qola-test', 1);
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const record = await new Promise((resolve, reject) => {
      const get = db.transaction('records').objectStore('records').get('answer');
      get.onsuccess = () => resolve(get.result);
      get.onerror = () => reject(get.error);
    });
    db.close();
    return record && record.value;)JS");
  std::printf("localStorage: %s; IndexedDB: %s\n", stored.c_str(), record.c_str());
  return 0;
}

}  // namespace qola::testing
