// Checks the editor contract page without a browser: its script runs against a small window
// object that records what the page posts.
//   node contract_page_check.js path/to/index.html
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");

const html = fs.readFileSync(process.argv[2], "utf8");
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
assert.ok(scripts.length > 0, "the page has a script of its own");

const posted = [];
const listeners = {};
const window = {
  chrome: { webview: { postMessage: (m) => posted.push(m) } },
  addEventListener: (name, fn) => { (listeners[name] = listeners[name] || []).push(fn); },
};
const document = { getElementById: () => ({ textContent: "" }) };
window.window = window;
window.document = document;
const context = vm.createContext(window);
for (const s of scripts) vm.runInContext(s, context);
for (const fn of listeners.DOMContentLoaded || []) fn();

// Both functions exist once the document has loaded.
assert.strictEqual(typeof window.__velqReply, "function");
assert.strictEqual(typeof window.__velqEvent, "function");
assert.strictEqual(window.__velqReply.length, 2);
assert.strictEqual(window.__velqEvent.length, 2);

// A request is posted as an object, not as a string holding JSON.
posted.length = 0;
const id = window.velqTest.request("requestState", []);
assert.strictEqual(posted.length, 1);
assert.strictEqual(typeof posted[0], "object");
assert.deepStrictEqual(JSON.parse(JSON.stringify(posted[0])), { msg: "VELQ", id: id, name: "requestState", args: [] });
const second = window.velqTest.request("setParam", ["tune", 3]);
assert.strictEqual(second, id + 1);

// Replies and events of any JSON type arrive and are echoed for tests.
posted.length = 0;
for (const value of [{ a: 1 }, [1, 2], "text", 4.5, true, false, null]) window.__velqReply(7, value);
window.__velqEvent("about", true);
window.__velqEvent("params", [[0, 0.5]]);
assert.strictEqual(posted.length, 9);
assert.deepStrictEqual(JSON.parse(JSON.stringify(posted[0])), { msg: "TEST", kind: "reply", id: 7, value: { a: 1 } });
assert.deepStrictEqual(JSON.parse(JSON.stringify(posted[6])), { msg: "TEST", kind: "reply", id: 7, value: null });
assert.deepStrictEqual(JSON.parse(JSON.stringify(posted[7])), { msg: "TEST", kind: "event", name: "about", value: true });

// Where only the framework's function exists, the page uses it.
const viaFramework = [];
const bare = { addEventListener: () => {}, IPlugSendMsg: (m) => viaFramework.push(m) };
bare.window = bare;
bare.document = document;
const bareContext = vm.createContext(bare);
for (const s of scripts) vm.runInContext(s, bareContext);
bare.velqTest.request("listPresets", []);
assert.strictEqual(viaFramework.length, 1);
assert.strictEqual(viaFramework[0].name, "listPresets");

console.log("contract page: ok");
