/*
 * Shows GTK's native save chooser and hands its answer to the caller. show puts the chooser and
 * the callback on the heap in a PendingDialog, and the response handler takes ownership of it,
 * frees it and then calls done with the chosen path, or with nullopt.
 */
#include "host/save_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "host/owned.hpp"

namespace qola::host {

namespace {

using ChooserPtr = GObjectPtr<GtkFileChooserNative>;

// A dialog on screen: the chooser, held until its answer, and who waits for the answer.
struct PendingDialog {
  ChooserPtr chooser;
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The file system's own bytes, not necessarily UTF-8.
    if (CharsPtr path{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) {
      chosen = std::string(path.get());
    }
  }
  // done is moved out before the PendingDialog is freed, so the chooser is released before the
  // caller's callback runs with the result.
  auto done = std::move(pending->done);
  pending.reset();
  done(std::move(chosen));
}

}  // namespace

void GtkSaveDialog::show(SaveDialogRequest request,
                         std::function<void(std::optional<std::string>)> done) {
  ChooserPtr chooser(gtk_file_chooser_native_new(request.title.c_str(),
                                                 static_cast<GtkWindow*>(request.owner),
                                                 GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), request.owner != nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser.get()), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser.get()), request.initial_name.c_str());
  GtkNativeDialog* native = GTK_NATIVE_DIALOG(chooser.get());
  // The chooser is moved into the PendingDialog, so `native` has to be read beforehand. The
  // PendingDialog is freed only by on_response.
  auto* pending = new PendingDialog{std::move(chooser), std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(native);
}

}  // namespace qola::host
