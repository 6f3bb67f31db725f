// The real shell, closed while an export is being written: the page saves a Blob of the given size,
// the fake dialog answers the given path at once and closes the window right away, as a user who
// closes the window after choosing the file. The program then ends as QOLA does (run_until_closed),
// and the test script checks what is on disk.
//
// Usage: qola_close_probe TARGET MIB. Prints the export's SHA-256 (hex) on standard output and how
// many saves were still being written when the window was gone on standard error.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell.hpp"
#include "fakes.hpp"
#include "page_driver.hpp"

namespace {

// Answers every dialog with the target and closes the window the way a window manager asks it to;
// then reports how many saves held the end of the process when the window was gone.
class AnswerAndClose final : public qola::host::SaveDialog {
 public:
  explicit AnswerAndClose(std::string target) : target_(std::move(target)) {}
  void show(qola::host::SaveDialogRequest request,
            std::function<void(std::optional<std::string>)> done) override {
    done(target_);
    window_ = static_cast<GtkWindow*>(request.owner);
    g_idle_add(
        [](gpointer data) {
          auto* self = static_cast<AnswerAndClose*>(data);
          gtk_window_close(self->window_);
          std::fprintf(stderr, "saves being written when the window closed: %zu\n",
                       self->host->runtime().holds());
          return G_SOURCE_REMOVE;
        },
        this);
  }

  qola::host::Host* host = nullptr;

 private:
  std::string target_;
  GtkWindow* window_ = nullptr;
};

struct Probe {
  qola::host::Host* host = nullptr;
  std::string mib;
};

// Once the document has loaded: make the export in the page and start saving it, without waiting.
gboolean start_export(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  WebKitWebView* view = probe->host->web_view("main");
  if (!view || webkit_web_view_is_loading(view)) return G_SOURCE_CONTINUE;
  const std::string digest = qola::testing::run_in_page(view, R"JS(
      const size = )JS" + probe->mib + R"JS( * 1024 * 1024;
      const bytes = new Uint8Array(size);
      for (let at = 0; at < size; at += 65536) {
        crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
      }
      const digest = [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))]
          .map((b) => b.toString(16).padStart(2, "0")).join("");
      QOLADesktop.saveBlob(new Blob([bytes]), "big.bin");
      return digest;)JS",
                                                        120);
  std::printf("%s\n", digest.c_str());
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qola_close_probe TARGET MIB\n");
    return 2;
  }
  auto dialog = std::make_shared<AnswerAndClose>(argv[1]);
  qola::app::CommandServices services(dialog, std::make_shared<qola::testing::FakeOpener>());
  const auto temporaries = services.temporaries;
  auto host = qola::app::start_shell(std::move(services));
  dialog->host = host.get();
  Probe probe{host.get(), argv[2]};
  g_timeout_add(50, start_export, &probe);
  const int code = qola::app::run_until_closed(*host, *temporaries);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
