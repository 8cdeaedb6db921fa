// Native dialogs: opened on the main thread, answered to the task that waits for them.
#include <gtk/gtk.h>

#include <future>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_window.h"

namespace platform {
namespace {

using PathAnswer = Result<std::optional<std::filesystem::path>>;

// Shows the dialog that `open` builds on the main thread and waits for `read` of its response.
template <class T>
Result<T> await_dialog(GtkShell& shell, std::function<GtkWidget*()> open,
                       std::function<T(GtkWidget*, int)> read) {
  // The wait below blocks this thread, while the dialog needs the main loop to be built and
  // answered: waiting there would never end.
  if (shell.on_main_thread()) return fail("a dialog cannot be awaited on the main thread");
  // Shared by this call, the posted task and the dialog's signal data, so it lives until the last
  // of them is done with it.
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  struct Pending {
    std::shared_ptr<std::promise<T>> promise;
    std::function<T(GtkWidget*, int)> read;
  };
  const auto posted = shell.post([&shell, promise, open, read] {
    GtkWidget* dialog = open();
    // Over the visible panel, which may be pinned on top: the dialog never opens under it.
    GtkMainWindow& main = shell.main_window();
    if (!main.destroyed() && gtk_widget_get_visible(GTK_WIDGET(main.gtk_window()))) {
      gtk_window_set_transient_for(GTK_WINDOW(dialog), main.gtk_window());
    }
    // Owned by the signal connection: the destroy notify below deletes it when the handler is
    // disconnected, which happens as the dialog is destroyed.
    auto* pending = new Pending{promise, read};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          // The answer is read while the widget still exists, since a chooser's file name comes
          // from it. Destroying the dialog afterwards ends the connection, so the promise is set
          // once; setting it twice would throw. Closing the dialog by its title bar also arrives
          // here, as a response other than accept or yes.
          pending->promise->set_value(pending->read(GTK_WIDGET(dialog), response));
          gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        G_CONNECT_DEFAULT);
    gtk_widget_show_all(dialog);
  });
  // No dialog will open after a refused post, so waiting for the answer would hang.
  if (!posted.ok()) return fail(posted.error());
  return answer.get();
}

// Cancelling is a success with an empty optional, not an error. Failure is kept for an accepted
// choice that has no local file name, where GTK returns null.
PathAnswer chosen_path(GtkWidget* dialog, int response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::filesystem::path>{};
  // GTK hands over an allocated string; the path copies it before it is freed.
  gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!file) return fail("URL is not a valid path");
  std::filesystem::path path(file);
  g_free(file);
  return std::optional<std::filesystem::path>(std::move(path));
}

// A chooser left to itself opens in the process's working folder; a folder that is gone gives
// way to the home folder.
void open_in(GtkWidget* dialog, const std::filesystem::path& folder) {
  std::error_code error;
  // The overload with an error code makes an unreadable folder count as unusable instead of
  // throwing through GTK's main loop.
  const bool usable = !folder.empty() && std::filesystem::is_directory(folder, error);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                      usable ? folder.c_str() : g_get_home_dir());
}

}  // namespace

Result<std::optional<std::filesystem::path>> GtkShell::pick_folder(
    const std::filesystem::path& folder) {
  // There are two layers of result here: the outer one fails when the dialog could not be shown,
  // the inner one is what chosen_path made of the response. The outer error is passed on first,
  // then the inner result is returned as it is.
  auto answer = await_dialog<PathAnswer>(
      *this,
      [folder] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
            "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        open_in(dialog, folder);
        return dialog;
      },
      chosen_path);
  if (!answer) return fail(answer.error());
  return answer.value();
}

Result<std::optional<std::filesystem::path>> GtkShell::save_file(
    const SaveFilter& filter, const std::string& file_name, const std::filesystem::path& folder) {
  auto answer = await_dialog<PathAnswer>(
      *this,
      [filter, file_name, folder] {
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                        GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileFilter* types = gtk_file_filter_new();
        gtk_file_filter_set_name(types, filter.name.c_str());
        // The extension comes without its dot: "txt" becomes "*.txt". The pattern only limits
        // which files are listed; it adds nothing to a name the user types.
        gtk_file_filter_add_pattern(types, ("*." + filter.extension).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), types);
        open_in(dialog, folder);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), file_name.c_str());
        // The program asks about replacing a file itself.
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), FALSE);
        return dialog;
      },
      chosen_path);
  if (!answer) return fail(answer.error());
  return answer.value();
}

bool GtkShell::ask_yes_no(const std::string& title, const std::string& message) {
  auto answer = await_dialog<bool>(
      *this,
      [title, message] {
        // The message goes through "%s" so that a percent sign in it is not read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_YES_NO, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        return dialog;
      },
      [](GtkWidget*, int response) { return response == GTK_RESPONSE_YES; });
  // A dialog that could not be shown counts as no, just like closing it without choosing.
  return answer.ok() && answer.value();
}

}  // namespace platform
