#pragma once
// The start of a page script (KV_TEST_SCRIPT) of the program tests: call(cmd, args) makes a call
// through the page's bridge and answers its value (throws its error), sleep(ms) waits.
namespace kv::test {
inline constexpr const char* kPageScriptPrelude = R"JS(
const call = async (cmd, args = {}) => {
  const reply = await window.webkit.messageHandlers.kv.postMessage({ cmd, args });
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (!envelope.ok) throw new Error(cmd + ": " + envelope.error);
  return envelope.value;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
)JS";
}  // namespace kv::test
