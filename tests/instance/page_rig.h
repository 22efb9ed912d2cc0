#pragma once
// An Instance with a fake Host, driven the way the editor page drives it: post
// messages, run idle ticks, and read back the reply and event scripts it sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance/json_text.h"
#include "tests/instance/block_runner.h"

namespace velquorin::test {

struct PageScript {
    bool isReply = false;
    int32_t id = 0;    // replies
    std::string name;  // events
    std::string json;  // the payload exactly as sent
    Json value() const { return parseJson(json); }
};

// Splits "__velqReply(id,json)" and "__velqEvent('name',json)"; fails the test on
// any other text.
inline PageScript parseScript(const std::string& script) {
    PageScript s;
    const std::string replyHead = "__velqReply(";
    const std::string eventHead = "__velqEvent('";
    if (script.back() != ')') ADD_FAILURE() << "no closing parenthesis: " << script;
    if (script.rfind(replyHead, 0) == 0) {
        const size_t comma = script.find(',');
        s.isReply = true;
        s.id = std::stoi(script.substr(replyHead.size(), comma - replyHead.size()));
        s.json = script.substr(comma + 1, script.size() - comma - 2);
    } else if (script.rfind(eventHead, 0) == 0) {
        const size_t quote = script.find("',", eventHead.size());
        s.name = script.substr(eventHead.size(), quote - eventHead.size());
        s.json = script.substr(quote + 2, script.size() - quote - 3);
    } else {
        ADD_FAILURE() << "not a page script: " << script;
    }
    return s;
}

struct PageRig : InstanceRig {
    std::vector<std::string> opened;  // what the Instance asked the desktop to open

    PageRig() {
        instance->shellOpen = [this](const std::string& target) { opened.push_back(target); };
    }

    // The scripts sent since the last call, parsed.
    std::vector<PageScript> take() {
        std::vector<PageScript> out;
        for (const std::string& s : host.scripts) out.push_back(parseScript(s));
        host.scripts.clear();
        return out;
    }

    // Posts one request and returns the one reply's JSON text; fails unless exactly one
    // reply with this id and nothing else came back.
    std::string request(const std::string& name, const std::string& argsJson = "[]", int32_t id = 1) {
        std::string text = R"({"msg":"VELQ","id":)" + std::to_string(id) + R"(,"name":")" + name + '"';
        if (!argsJson.empty()) text += R"(,"args":)" + argsJson;
        text += '}';
        EXPECT_TRUE(instance->onUiMessage(text)) << text;
        const std::vector<PageScript> got = take();
        if (got.size() != 1 || !got[0].isReply || got[0].id != id) {
            ADD_FAILURE() << "expected one reply to " << text << ", got " << got.size() << " scripts";
            return {};
        }
        return got[0].json;
    }

    // One idle tick; returns the events it sent, in order.
    std::vector<PageScript> tick() {
        instance->pumpEvents();
        return take();
    }

    static std::vector<std::string> names(const std::vector<PageScript>& scripts) {
        std::vector<std::string> out;
        for (const PageScript& s : scripts) out.push_back(s.isReply ? "reply" : s.name);
        return out;
    }

    static const PageScript* find(const std::vector<PageScript>& scripts, const std::string& event) {
        for (const PageScript& s : scripts)
            if (!s.isReply && s.name == event) return &s;
        return nullptr;
    }
};

}  // namespace velquorin::test
