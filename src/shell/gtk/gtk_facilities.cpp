/*
 * Implements the GTK desktop facilities: a native folder chooser, message boxes that are not
 * modal, and a URL opener that hands addresses to GIO's default handler. pick_folder gives the
 * dialog a heap FolderRequest, and on_folder_response frees it, so each dialog calls its callback
 * at most once. message shortens its text and title through shown_text before GTK lays them out.
 * Both dialogs read parent_, so set_parent must be called before each one is opened.
 */
#include "shell/gtk/gtk_facilities.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "support/utf8.hpp"

namespace kv::shell::gtk {
namespace {
struct FolderRequest {
  std::function<void(std::optional<std::string>)> done;
};

// Takes the callback out of the request, then frees the request and the dialog before calling it,
// so the callback does not run against freed state. A response other than accept, such as a closed
// dialog, yields an empty optional, and so does a null filename.
void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* req = static_cast<FolderRequest*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = f;
      g_free(f);
    }
  }
  auto done = std::move(req->done);
  delete req;
  g_object_unref(dialog);
  if (done) done(std::move(chosen));
}
}  // namespace

std::string shown_text(std::string_view text, std::size_t max_bytes, std::size_t max_lines) {
  constexpr std::string_view kCut = "…";
  // Only the first bytes are read: the text may be megabytes long.
  std::size_t end = text.size();
  const std::size_t scanned = std::min(text.size(), max_bytes);
  // A newline that is the text's last byte starts no new line. With max_lines 1, "ab\n" is kept
  // whole, but "ab\ncd" is cut at the newline, so end is 2.
  for (std::size_t i = 0, lines = 1; i < scanned; ++i) {
    if (text[i] == '\n' && i + 1 < text.size() && ++lines > max_lines) {
      end = i;
      break;
    }
  }
  // Nothing needs cutting: the line limit was not reached and the whole text fits in max_bytes.
  if (end == text.size() && end <= max_bytes) return std::string(text);
  // Leaves room for the three-byte ellipsis, so with max_bytes 1000 a long text keeps at most 997
  // bytes. A line cut that comes earlier keeps its own, smaller end.
  end = std::min(end, max_bytes > kCut.size() ? max_bytes - kCut.size() : 0);
  // Whole characters only, read from the start (at most `end` bytes).
  std::size_t kept = 0;
  // Walks whole characters, so a multibyte character that would cross end is dropped, not split.
  // With end 4 and a three-byte character at offset 3, the walk would reach 6, so kept stays 3.
  while (kept < end) {
    const std::size_t length = utf8_char_at(text, kept).length;
    if (kept + length > end) break;
    kept += length;
  }
  std::string out(text.substr(0, kept));
  out += kCut;
  return out;
}

void GtkDialogs::pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  // An empty title falls back to the default title. With no parent, the dialog is not modal.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? default_title_.c_str() : title.c_str(),
                                                             parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                                             nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent_ != nullptr);
  // The pages give no start folder; without one GTK opens on "Recent", empty on a fresh system.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  // on_folder_response frees the request and also drops the dialog's reference.
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new FolderRequest{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkDialogs::message(const std::string& title, const std::string& text, const std::string& kind) {
  // Any other kind, including an empty one, shows as information.
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // The text is passed as the argument of "%s", so any percent signs in it are shown literally and
  // not read as format directives.
  GtkWidget* box = gtk_message_dialog_new(parent_, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                          shown_text(text, kMessageBytes, kMessageLines).c_str());
  std::string shown_title = shown_text(title.empty() ? default_title_ : title, kTitleBytes, 1);
  gtk_window_set_title(GTK_WINDOW(box), shown_title.c_str());
  // Not run modally: the box closes itself and nobody waits for it.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

Status GioOpener::open_url(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok();
  // A failed launch that sets no GError still reports a reason.
  std::string text = error ? error->message : "no handler";
  if (error) g_error_free(error);
  return fail("cannot open " + url + ": " + text);
}

}  // namespace kv::shell::gtk
