#pragma once
// The standalone program's modal "Preferences" dialog: a view over PreferencesModel.
// It runs its own nested main loop until closed; the model holds the user's picks.

#include "framework/app/preferences_model.h"

typedef struct _GtkWindow GtkWindow;

namespace iplug {

// True when the dialog was closed with OK; the caller then applies model.settings().
bool runPreferencesDialog(GtkWindow* parent, PreferencesModel& model);

}  // namespace iplug
