#pragma once
// The start of a page script for the test hook (KV_TEST_SCRIPT): `call(cmd, args)` makes one call
// through the page bridge and answers its value, or throws with the command's error.
#include <string>

namespace kv::test {

inline const std::string kPageCall = R"JS(
const call = async (cmd, args = {}) => {
  const reply = await window.webkit.messageHandlers.kv.postMessage({ cmd, args });
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (!envelope.ok) throw new Error(cmd + ": " + envelope.error);
  return envelope.value;
};
)JS";

}  // namespace kv::test
