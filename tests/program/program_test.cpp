// The real program under Xvfb, driven through its test hook: a page script runs in window `main`
// once it has loaded, and its answer comes back on standard output.
#include <gtest/gtest.h>

#include "program_run.hpp"

using kv::test::ProgramRun;
using kv::test::run_program;

namespace {
// How the page's bridge client calls the shell: every answer is an envelope, as JSON text.
constexpr const char* kCall = R"JS(
const call = async (cmd, args) => {
  const reply = await window.webkit.messageHandlers.kv.postMessage({ cmd, args });
  return typeof reply === "string" ? JSON.parse(reply) : reply;
};
const within = (ms, promise) =>
  Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve("timed out"), ms))]);
)JS";

// The body can use `call` and `within`. Unlike page_call.hpp, this `call` returns the whole
// envelope {ok, value | error} and never throws, so tests compare envelopes directly.
std::string page_script(const std::string& body) { return std::string(kCall) + body; }

// The ASSERTs here return only from this helper, not from the calling test, which goes on to its
// own checks.
void expect_clean_run(const ProgramRun& run) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(run.report.is_object()) << "no report; stderr:\n" << run.err;
  ASSERT_FALSE(run.report.contains("error")) << run.report.dump();
}
}  // namespace

TEST(Program, OpensWindowMainFramelessAfterItsFirstLogLine) {
  auto run = run_program(
      page_script("return { shell: window.__KV_SHELL__ === true, label: window.__KV_BRIDGE__.label };"));
  expect_clean_run(run);
  ASSERT_FALSE(run.out_lines.empty());
  EXPECT_NE(run.out_lines.front().find(" INFO orvanta_client_lib: Starting Kerbvane Desktop v0.1.17"),
            std::string::npos)
      << run.out_lines.front();
  // The hook reports window `main`'s properties under "windows", apart from the script's answer in
  // "result".
  const auto& main = run.report["windows"]["main"];
  EXPECT_EQ(main["width"], 520);
  EXPECT_EQ(main["height"], 720);
  EXPECT_EQ(main["decorated"], false);
  EXPECT_EQ(main["visible"], true);
  EXPECT_TRUE(main["uri"].get<std::string>().starts_with("app://localhost/index.html")) << main["uri"];
  // The body's return value reaches the report's "result" unchanged, as JSON.
  EXPECT_EQ(run.report["result"], (nlohmann::json{{"shell", true}, {"label", "main"}}));
}

TEST(Program, AnswersAndRejectsPageCallsWithPlainTexts) {
  auto run = run_program(page_script(R"JS(
return {
  maximized: await call("plugin:window|is_maximized", { label: "main" }),
  refused: await call("plugin:window|maximize", { label: "main" }),
  unknown: await call("cmd_not_a_command", {}),
  no_body: await call("plugin:store|get", { key: "x" }),
};)JS"));
  expect_clean_run(run);
  const auto& r = run.report["result"];
  // The query is allowed and answers false, while `maximize` is refused by the ACL with the exact
  // text checked below.
  EXPECT_EQ(r["maximized"], (nlohmann::json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(r["refused"],
            (nlohmann::json{{"ok", false}, {"error", "Command plugin:window|maximize not allowed by ACL"}}));
  EXPECT_EQ(r["unknown"], (nlohmann::json{{"ok", false}, {"error", "Command cmd_not_a_command not found"}}));
  // Only the refusal is pinned here: the store's error text may vary, so just its type is checked.
  EXPECT_EQ(r["no_body"]["ok"], false);
  EXPECT_TRUE(r["no_body"]["error"].is_string());
}

// `next(h)` puts a one-shot resolver in `bridge.callbacks` under handler id `h`, so the next event
// for that id settles it. The payload's quotes check that it arrives as a JSON value and is not
// spliced into script text. After unlisten, `within(500, …)` answers "timed out" because no
// further event for handler 7 comes.
TEST(Program, DeliversEventsToListeningPagesAsJsonValues) {
  auto run = run_program(page_script(R"JS(
const bridge = window.__KV_BRIDGE__;
const next = (handler) => new Promise((resolve) => bridge.callbacks.set(handler, resolve));
const app_event = next(7);
const app_id = (await call("plugin:event|listen", { event: "sync:status_changed", target: { kind: "Any" }, handler: 7 })).value;
await call("plugin:event|listen", { event: "window:resized", target: { kind: "Window", label: "main" }, handler: 8 });
await call("kv_test_emit", { event: "sync:status_changed", payload: { text: "\"); alert(1); (\"", n: 3 } });
const first = await app_event;
// The page sizes its window itself while it starts; a size of its own set at the same moment
// can be undone before the window reports it (or leave no report at all when the size comes
// back to where it was), so the request is made again until a report of it shows.
const reports = [];
bridge.callbacks.set(8, (e) => reports.push(e));
let size;
while (!(size = reports.find((e) => e.payload.width === 600))) {
  await call("plugin:window|set_size", { label: "main", value: { Logical: { width: 600, height: 700 } } });
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const again = next(7);
await call("plugin:event|unlisten", { event: "sync:status_changed", eventId: app_id });
await call("kv_test_emit", { event: "sync:status_changed", payload: { n: 4 } });
return { app_id, first, size, after_unlisten: await within(500, again) };
)JS"));
  expect_clean_run(run);
  const auto& r = run.report["result"];
  // The event's "id" must equal the listener id that `listen` answered.
  EXPECT_EQ(r["first"], (nlohmann::json{{"event", "sync:status_changed"},
                                        {"id", r["app_id"]},
                                        {"payload", {{"text", "\"); alert(1); (\""}, {"n", 3}}}}));
  EXPECT_EQ(r["size"]["event"], "window:resized");
  EXPECT_EQ(r["size"]["payload"], (nlohmann::json{{"width", 600}, {"height", 700}}));
  EXPECT_EQ(r["after_unlisten"], "timed out");
}

// The sandboxed iframe lacks allow-same-origin, so it is a frame of another origin. Its call must
// come back as a refusing envelope, not as no handler at all. After it, the page tries to navigate
// away and waits 700 ms before reading its location.
TEST(Program, RefusesCallsFromOtherFramesAndNavigationAway) {
  auto run = run_program(page_script(R"JS(
const answer = new Promise((resolve) => window.addEventListener("message", (e) => resolve(e.data)));
const frame = document.createElement("iframe");
frame.setAttribute("sandbox", "allow-scripts");
frame.srcdoc = `<script>
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kv;
  if (!h) parent.postMessage("no handler", "*");
  else h.postMessage({ cmd: "plugin:window|is_maximized", args: { label: "main" } })
        .then((r) => parent.postMessage(r, "*"), (e) => parent.postMessage("rejected: " + e, "*"));
</script>`;
document.body.appendChild(frame);
const from_frame = await answer;
location.href = "http://127.0.0.1:9/elsewhere";
await new Promise((resolve) => setTimeout(resolve, 700));
return { from_frame: typeof from_frame === "string" && from_frame.startsWith("{") ? JSON.parse(from_frame) : from_frame,
         still_at: location.href };
)JS"));
  expect_clean_run(run);
  const auto& r = run.report["result"];
  EXPECT_EQ(r["from_frame"],
            (nlohmann::json{{"ok", false},
                            {"error", "the page bridge answers only the top frame of a page of this program"}}));
  EXPECT_TRUE(r["still_at"].get<std::string>().starts_with("app://localhost/index.html")) << r["still_at"];
}
