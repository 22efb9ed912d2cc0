/*
 * Builds a two-column grid of labels and combo boxes, one row per model field, and runs it as a
 * modal dialog. A pick travels from the "changed" signal through onChanged() to the model's
 * select(), after which refill() reloads the lists, because one pick can alter others. The combo
 * boxes hold no settings of their own: position n in a box is choice n in the model.
 */
#include "framework/app/preferences_dialog.h"

#include <gtk/gtk.h>

#include <array>

namespace iplug {
namespace {

using Field = PreferencesModel::Field;

struct Row {
    Field field;
    const char* label;
};

// The order here is the order on screen. Widgets are stored by the field's enum value, so rows can
// be moved freely.
constexpr Row kRows[] = {
    {Field::Driver, "Driver"},          {Field::OutputDevice, "Output device"},
    {Field::SampleRate, "Sample rate"}, {Field::BufferSize, "Buffer size"},
    {Field::MidiInput, "MIDI input"},   {Field::MidiInputChannel, "MIDI input channel"},
    {Field::MidiOutput, "MIDI output"}, {Field::MidiOutputChannel, "MIDI output channel"},
};

// Shared by the signal handlers while the dialog runs; combos is indexed by Field.
struct View {
    PreferencesModel* model = nullptr;
    std::array<GtkComboBoxText*, PreferencesModel::kFieldCount> combos{};
    bool refilling = false;
};

// Shows every list again from the model; the change signals it raises are ignored.
void refill(View& view) {
    view.refilling = true;
    for (const Row& row : kRows) {
        GtkComboBoxText* combo = view.combos[static_cast<size_t>(row.field)];
        gtk_combo_box_text_remove_all(combo);
        for (const std::string& label : view.model->labels(row.field))
            gtk_combo_box_text_append_text(combo, label.c_str());
        // Positions match because the labels were appended in the model's order.
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), view.model->selected(row.field));
    }
    view.refilling = false;
}

// What a signal handler needs to know: which box was changed, and the view to refresh.
struct ComboContext {
    View* view;
    Field field;
};

void onChanged(GtkComboBox* combo, gpointer data) {
    auto* context = static_cast<ComboContext*>(data);
    View& view = *context->view;
    // Emptying and refilling a box raises "changed" too; without this check refill() would call
    // itself through the handler and feed its own selections to the model.
    if (view.refilling) return;
    // Nothing may unwind through the toolkit's frames; a pick that fails changes nothing.
    try {
        // With no active entry GTK returns -1, which select() ignores.
        view.model->select(context->field, gtk_combo_box_get_active(combo));
        refill(view);
    } catch (...) {
        view.refilling = false;
    }
}

}  // namespace

bool runPreferencesDialog(GtkWindow* parent, PreferencesModel& model) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Preferences", parent,
                                                    GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid, TRUE, TRUE, 0);

    View view;
    view.model = &model;
    // GTK keeps plain pointers to these entries, so they need fixed addresses until the dialog is
    // destroyed; a growing vector could move them.
    std::array<ComboContext, PreferencesModel::kFieldCount> contexts{};
    int top = 0;
    for (const Row& row : kRows) {
        GtkWidget* label = gtk_label_new(row.label);
        gtk_widget_set_halign(label, GTK_ALIGN_END);
        GtkWidget* combo = gtk_combo_box_text_new();
        gtk_widget_set_hexpand(combo, TRUE);
        gtk_grid_attach(GTK_GRID(grid), label, 0, top, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), combo, 1, top, 1, 1);
        ++top;
        const auto i = static_cast<size_t>(row.field);
        view.combos[i] = GTK_COMBO_BOX_TEXT(combo);
        contexts[i] = ComboContext{&view, row.field};
    }
    refill(view);
    // Connected once filled, so that filling is not taken for a pick.
    for (const Row& row : kRows) {
        const auto i = static_cast<size_t>(row.field);
        g_signal_connect(view.combos[i], "changed", G_CALLBACK(onChanged), &contexts[i]);
    }

    gtk_widget_show_all(dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Destroyed while view and contexts are still in scope, so no handler can run with dangling
    // pointers.
    gtk_widget_destroy(dialog);
    // Cancel, Escape and closing the window all give other responses and count as not OK.
    return response == GTK_RESPONSE_OK;
}

}  // namespace iplug
