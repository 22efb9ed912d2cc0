/*
 * Shows a GTK file chooser for a request and turns the user's answer into a path. The run method
 * creates the dialog over the active window, applies filter and save options, then loops until a
 * path is accepted or the dialog is cancelled. For a save it adds the default extension itself, so
 * it also has to ask about overwriting when that changes the name. The installer registers one
 * static object with the dialog layer, which from then on calls run.
 */
#include "platform/gtk/gtk_file_dialogs.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

namespace velquorin {
namespace {

// The dialog's owner: the thread's active window, as a modal dialog should be.
GtkWindow* activeToplevel() {
    // Stays null when none of the program's windows is active; the chooser then opens without a
    // parent.
    GtkWindow* active = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_is_active(window)) {
            active = window;
            break;
        }
    }
    // Frees only the list cells; the windows belong to GTK.
    g_list_free(toplevels);
    return active;
}

bool fileExists(const std::string& path) {
    // With lstat a link counts as existing even when its target is missing, so replacing it is
    // confirmed too.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The chooser confirms overwriting the name the user typed; when the default extension
// is appended afterwards, the file that is really written is confirmed here.
bool confirmReplace(GtkWindow* parent, const std::string& path) {
    gchar* name = g_path_get_basename(path.c_str());
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s",
                                            "A file of this name already exists. Replace it?");
    // The name is passed as an argument to "%s", so a percent sign in a file name is not read as a
    // format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", name);
    const gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    g_free(name);
    // Closing the box without an answer gives another response code and so counts as a no.
    return response == GTK_RESPONSE_YES;
}

}  // namespace

std::string GtkFileDialogs::run(const FileDialogRequest& request) {
    // Unlike gtk_init, this returns false when no display can be opened instead of ending the
    // program, so the caller just sees a cancel.
    if (!gtk_init_check(nullptr, nullptr)) return {};
    const bool save = request.kind == FileDialogRequest::Kind::Save;
    GtkWindow* parent = activeToplevel();
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    if (dialog == nullptr) return {};
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);

    // An empty extension list adds no filter, so that the chooser still shows files.
    if (!request.extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filterLabel.c_str());
        for (const std::string& extension : request.extensions) {
            // GTK matches filter patterns case-sensitively, so "wav" has to be given as
            // "*.[wW][aA][vV]" to show "TAKE.WAV" as well.
            gtk_file_filter_add_pattern(filter, caseInsensitiveGlob(extension).c_str());
        }
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.defaultName.c_str());
    }

    std::string path;
    // Another pass happens only after a declined replacement; the same dialog is run again, so the
    // user can pick another name. Any response but accept leaves the path empty.
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        // The chooser gives null when the selection has no local file name; this ends as a cancel.
        if (chosen == nullptr) break;
        std::string candidate(chosen);
        g_free(chosen);
        if (save) {
            const std::string withExtension = applyDefaultExtension(candidate, request.defaultExtension);
            // If the user types "/a/lead" and the extension is "wav", the chooser has asked only
            // about "/a/lead", so an existing "/a/lead.wav" needs its own question. An unchanged
            // name was already confirmed by the chooser and is not asked about twice.
            if (withExtension != candidate && fileExists(withExtension) &&
                !confirmReplace(GTK_WINDOW(dialog), withExtension)) {
                continue;
            }
            candidate = withExtension;
        }
        path = candidate;
        break;
    }
    // gtk_dialog_run leaves the dialog alive when it returns, so each way out of the loop must
    // come through here.
    gtk_widget_destroy(dialog);
    return path;
}

void installGtkFileDialogs() {
    // Static storage keeps the object alive after this function returns, as the backend pointer
    // requires.
    static GtkFileDialogs dialogs;
    setFileDialogBackend(&dialogs);
}

}  // namespace velquorin
