// The GTK shell's dialogs: message boxes, questions, the file choosers and the pages' own alert
// and confirm. Under automation the recording services' answer queue answers instead.
#include "gtk/shell_impl.hpp"

#include "start/run.hpp"

namespace kesta::app::gtk {

namespace fs = std::filesystem;

namespace {

std::string title_of(const MessageBox& box) {
    return box.title.empty() ? std::string(kProductName) : box.title;
}

} // namespace

void Shell::message_box(const MessageBox& box) {
    if (scripted)
        return scripted->message_box(box);
    // Queued and not modal: the caller never waits for the user.
    loop->post([box] {
        // The box is captured by copy, since this runs when the caller's own may be gone.
        GtkMessageType type = box.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : box.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
        // The text goes in through "%s", so a percent sign in it is not read as a format.
        GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK,
                                              "%s", box.text.c_str());
        gtk_window_set_title(GTK_WINDOW(d), title_of(box).c_str());
        // No gtk_dialog_run waits here, so the response signal is what ends the dialog, whether by
        // OK or by closing the window.
        g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(d);
    });
}

void Shell::message(const MessageBox& box) {
    if (scripted)
        return scripted->message(box);
    on_main<bool>(
        [&] {
            GtkWidget* d = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                  GTK_BUTTONS_OK, "%s", box.text.c_str());
            gtk_window_set_title(GTK_WINDOW(d), title_of(box).c_str());
            // This runs a nested main loop until the user answers, so other GTK callbacks can run
            // in the meantime. It does not destroy the dialog; the next line has to.
            gtk_dialog_run(GTK_DIALOG(d));
            gtk_widget_destroy(d);
            // A filler for on_main<bool>; message has no answer to give.
            return true;
        },
        false);
}

bool Shell::confirm(const MessageBox& box) {
    if (scripted)
        return scripted->confirm(box);
    return on_main<bool>(
        [&] {
            GtkWidget* d = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                  GTK_BUTTONS_OK_CANCEL, "%s", box.text.c_str());
            gtk_window_set_title(GTK_WINDOW(d), title_of(box).c_str());
            // Only the OK button is a yes: Cancel, Escape and closing the window come back as
            // other responses.
            bool ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK;
            gtk_widget_destroy(d);
            return ok;
        },
        false);
}

// Builds the chooser for open_dialog and save_dialog without showing it. It needs the main thread,
// and the caller owns the result and must unref it.
GtkFileChooserNative* Shell::chooser(const FileDialog& d, GtkFileChooserAction action) {
    GtkFileChooserNative* n =
        gtk_file_chooser_native_new(d.title.c_str(), active_window(), action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(n);
    gtk_file_chooser_set_select_multiple(fc, d.multiple);
    if (d.start_dir)
        gtk_file_chooser_set_current_folder(fc, d.start_dir->c_str());
    for (const auto& f : d.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // Extensions are expected without their dot: "jpg" becomes the pattern "*.jpg".
        for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        // The chooser takes over the new filter's floating reference, so there is nothing to unref
        // here.
        gtk_file_chooser_add_filter(fc, filter);
    }
    return n;
}

std::vector<fs::path> Shell::open_dialog(const FileDialog& d) {
    if (scripted)
        return scripted->open_dialog(d);
    return on_main<std::vector<fs::path>>(
        [&] {
            std::vector<fs::path> out;
            auto* n =
                chooser(d, d.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
            // Any other response leaves the list empty, which is how a caller sees that nothing
            // was chosen.
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(n)) == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(n));
                for (GSList* l = files; l; l = l->next) {
                    // The path copies the string, so GTK's own can be freed at once; g_slist_free
                    // below frees only the list's cells.
                    out.emplace_back(static_cast<char*>(l->data));
                    g_free(l->data);
                }
                g_slist_free(files);
            }
            // A native chooser is a plain GObject and not a widget, so it is unreffed where the
            // message dialogs are destroyed.
            g_object_unref(n);
            return out;
        },
        {});
}

std::optional<fs::path> Shell::save_dialog(const FileDialog& d) {
    if (scripted)
        return scripted->save_dialog(d);
    return on_main<std::optional<fs::path>>(
        [&]() -> std::optional<fs::path> {
            auto* n = chooser(d, GTK_FILE_CHOOSER_ACTION_SAVE);
            // GTK asks the user before an existing file is chosen, so a path that comes back has
            // been agreed to.
            gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(n), TRUE);
            if (!d.file_name.empty())
                gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(n), d.file_name.c_str());
            std::optional<fs::path> out;
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(n)) == GTK_RESPONSE_ACCEPT) {
                // GTK gives null for a choice with no local path; the result is then nullopt, as
                // after a cancel.
                if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(n))) {
                    out = fs::path(f);
                    g_free(f);
                }
            }
            g_object_unref(n);
            return out;
        },
        std::nullopt);
}

// WebKit's signal handler for a page's dialogs: TRUE says the dialog was dealt with here, FALSE
// leaves it to WebKit. The page's script waits for the answer.
gboolean Shell::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) {
    auto* v = static_cast<View*>(p);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE; // prompts and leave-page questions keep WebKit's own dialog
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // The parent is the window of the page that asked, not whichever window is active.
    GtkWidget* d = gtk_message_dialog_new(
        GTK_WINDOW(v->window), GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(d), std::string(kProductName).c_str());
    int response = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    // WebKit accepts an answer only for questions, so an alert must not reach this call.
    if (confirm)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    return TRUE;
}

} // namespace kesta::app::gtk
