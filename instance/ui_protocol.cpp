// Accepting page messages, the argument readers and the reply and event scripts.

#include "instance/ui_protocol.h"

#include "instance/instance.h"

namespace velquorin {

namespace {

// Page text enters through onUiMessage, which checks the envelope, sets uiConnected and hands id,
// name and re-serialized arguments to handleRequest. Handlers read positional arguments through
// the arg readers, which share one bounds check and fall back instead of failing. Answers leave as
// script text through reply and sendEvent, which send nothing while uiConnected is false.
const Json* element(const Json& args, int i) {
    if (!args.is_array() || i < 0 || static_cast<size_t>(i) >= args.size()) return nullptr;
    // Points into args, so it is valid only while args lives; the readers return copies.
    return &args[static_cast<size_t>(i)];
}

}  // namespace

std::string argString(const Json& args, int i) {
    const Json* e = element(args, i);
    return e && e->is_string() ? e->get_ref<const std::string&>() : std::string();
}

double argNumber(const Json& args, int i, double fallback) {
    const Json* e = element(args, i);
    return e && e->is_number() ? e->get<double>() : fallback;
}

Json argAt(const Json& args, int i) {
    const Json* e = element(args, i);
    return e ? *e : Json();
}

bool argBool(const Json& args, int i) {
    // A missing argument reads as true too, so setMeter with an empty list turns the meter on.
    const Json* e = element(args, i);
    return e && e->is_boolean() ? e->get<bool>() : true;
}

std::string replyScript(int32_t id, const std::string& json) {
    // json is pasted in as a script expression, so it must already be serialized: id 7 and "true"
    // give __velqReply(7,true).
    return "__velqReply(" + std::to_string(id) + "," + json + ")";
}

std::string eventScript(const std::string& name, const std::string& json) {
    return "__velqEvent('" + name + "'," + json + ")";
}

bool Instance::onUiMessage(const std::string& text) {
    const Json message = parseJson(text);
    if (!message.is_object()) return false;
    const auto tag = message.find("msg");
    if (tag == message.end() || !tag->is_string() || tag->get_ref<const std::string&>() != kUiMessageTag)
        return false;

    // Connected before the request runs, so that its reply goes out.
    uiConnected = true;

    const auto args = message.find("args");
    const std::string argsText = args != message.end() ? dumpJson(*args) : std::string("[]");

    // Members of another type than the envelope's count as absent.
    std::string name;
    if (const auto n = message.find("name"); n != message.end() && n->is_string())
        name = n->get_ref<const std::string&>();
    // A request without a numeric id still runs and is answered under id 0.
    int32_t id = 0;
    if (const auto i = message.find("id"); i != message.end() && i->is_number()) id = truncToInt32(i->get<double>());

    handleRequest(id, name, argsText);
    // True means the envelope was accepted, even when the name is unknown and the reply is null.
    return true;
}

void Instance::reply(int32_t id, const std::string& json) {
    if (uiConnected) host->evaluateScript(replyScript(id, json));
}

void Instance::replyError(int32_t id, const std::string& message) { reply(id, dumpJson(Json{{"error", message}})); }

void Instance::sendEvent(const std::string& name, const std::string& json) {
    if (uiConnected) host->evaluateScript(eventScript(name, json));
}

bool Instance::onAboutRequest() {
    if (!uiConnected) return false;
    sendEvent("about", "true");
    return true;
}

}  // namespace velquorin
