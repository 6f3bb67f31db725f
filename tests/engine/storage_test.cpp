#include <gtk/gtk.h>

#include <cstdlib>

#include "engine.hpp"

namespace qola::testing {
namespace {

using StorageAcrossRestarts = EngineTest;

// These two run as a pair over one data folder (QOLA_TEST_DATA_HOME): the first process writes
// and closes its window as a user would, the second starts afresh and reads.
bool in_restart_pair() {
  const char* home = std::getenv("QOLA_TEST_DATA_HOME");
  return home && *home;
}

TEST_F(StorageAcrossRestarts, FirstRunWrites) {
  if (!in_restart_pair()) GTEST_SKIP() << "runs only as the first half of the restart pair";
  auto& shell = engine();
  EXPECT_EQ(shell.run("localStorage.setItem('qola.test.v1', 'kept'); return true"), "true");
  EXPECT_EQ(shell.run(R"JS(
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
    return true;)JS"),
            "true");
  gtk_widget_destroy(GTK_WIDGET(shell.host->window("main")));
  shell.pump(0.5);
}

TEST_F(StorageAcrossRestarts, SecondRunReads) {
  if (!in_restart_pair()) GTEST_SKIP() << "runs only as the second half of the restart pair";
  auto& shell = engine();
  EXPECT_EQ(shell.run("return localStorage.getItem('qola.test.v1')"), "\"kept\"");
  EXPECT_EQ(shell.run(R"JS(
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
    return record && record.value;)JS"),
            "42");
}

}  // namespace
}  // namespace qola::testing
