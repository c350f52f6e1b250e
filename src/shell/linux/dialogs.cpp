/*
 * Shows GTK's file chooser and message box and gives the outcome to a callback. Both show
 * functions return at once; the callback is moved to the heap and travels as the signal's data
 * until the dialog's response handler takes it back, calls it and disposes of the dialog.
 */
#include "shell/linux/dialogs.hpp"

#include <memory>
#include <utility>

namespace tarnix::shell {
namespace {

using Chosen = std::function<void(std::optional<std::vector<std::string>>)>;
using Answered = std::function<void(bool)>;

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Owns the callback again and frees it when this handler ends, so the handler must run only once
  // per dialog.
  std::unique_ptr<Chosen> chosen(static_cast<Chosen*>(data));
  std::optional<std::vector<std::string>> paths;
  // Any other response, such as cancelling, leaves the optional without a value, which the
  // callback can tell from a list of paths.
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      paths->emplace_back(static_cast<const char*>(f->data));
    }
    g_slist_free_full(files, g_free);
  }
  (*chosen)(std::move(paths));
  // The native dialog is no widget, so the reference from its creation is what kept it alive until
  // here.
  g_object_unref(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  // Closing the box without a button gives GTK_RESPONSE_DELETE_EVENT, which is answered as false.
  std::unique_ptr<Answered> answered(static_cast<Answered*>(data));
  (*answered)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const FileDialogOptions& options, Chosen chosen) {
  // Without a title of the caller's, the dialog is titled for what it asks;
  // without a folder, it opens in the home folder: GTK's own start is the
  // "Recent" view, where no folder can be chosen.
  std::string title = options.title;
  if (title.empty()) {
    title = options.directory  ? "Choose a folder"
            : options.multiple ? "Choose files"
                               : "Choose a file";
  }
  const std::string start = options.default_path.empty() ? g_get_home_dir() : options.default_path;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response),
                   new Chosen(std::move(chosen)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message_box(GtkWindow* parent, const MessageBoxOptions& options, Answered answered) {
  const GtkMessageType type = options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                              : options.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                                                   : GTK_MESSAGE_INFO;
  // The message is passed through "%s", so a percent sign in it, as in "50% done", is shown as it
  // stands.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GTK_DIALOG_MODAL, type, options.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
      "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new Answered(std::move(answered)));
  gtk_widget_show(dialog);
}

}  // namespace tarnix::shell
