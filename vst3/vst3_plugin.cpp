#include "vst3/vst3_plugin.h"

#include <algorithm>
#include <cstring>

namespace velquorin {

using namespace iplug::vst3;

Vst3EditorPlugin::Vst3EditorPlugin(const iplug::Config& config) : iplug::IPlugVST3(config) {}

// Views the host still holds outlive the plug-in only as empty shells.
Vst3EditorPlugin::~Vst3EditorPlugin() {
    for (IPlugVST3View* v : liveViews_) v->detachPlug();
}

IPlugView* Vst3EditorPlugin::createView(const char* name) {
    if (!hasEditor() || name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
    auto* v = new IPlugVST3View(*this);
    liveViews_.push_back(v);
    view_ = v;
    return v;
}

void Vst3EditorPlugin::viewDestroyed(IPlugVST3View* v) {
    liveViews_.erase(std::remove(liveViews_.begin(), liveViews_.end(), v), liveViews_.end());
    if (view_ == v) view_ = nullptr;
}

bool Vst3EditorPlugin::resizeEditorWindow(int32_t width, int32_t height) {
    if (!hasEditor()) return true;
    if ((width != editorWidth() || height != editorHeight()) && view_ != nullptr && view_->getFrame() != nullptr) {
        // Each side with its own look at the view's scale.
        ViewRect rect{0, 0, view_->toHost(width), view_->toHost(height)};
        view_->getFrame()->resizeView(view_, &rect);  // the host's answer changes nothing here
    }
    setEditorSize(width, height);
    return true;
}

}  // namespace velquorin
