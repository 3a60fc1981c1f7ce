// The user script the page tests run is the program's own: for each label and token, the script
// that ui/src/bridge/testing/userScript.mjs fills is byte for byte what the program makes.
//   node bridge_script.mjs <kv_print_bridge_script>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { userScriptSource } from "../../ui/src/bridge/testing/userScript.mjs";

const printer = process.argv[2];
assert.ok(printer, "usage: node bridge_script.mjs <kv_print_bridge_script>");

const cases = [
  ["main", "3f9c1a7be04d5c2e8a61f0b9d7c3e2a1"],
  ["live-overlay", "00ff"],
  // Quotes, backslashes, a closing tag, control characters and a placeholder's own name.
  ['a"b\\c</script>\n\t\u0001', "TOKEN_JSON"],
  ["TOKEN_JSON", "LABEL_JSON"],
  // Outside ASCII: DEL, accents, a symbol and a character beyond the 16-bit range.
  ["janela \u007f ção ✓ 😀", "ñ"],
];

test("the page tests' user script is the program's, byte for byte", () => {
  for (const [label, token] of cases) {
    const program = execFileSync(printer, [label, token]);
    const fake = Buffer.from(userScriptSource(label, token), "utf8");
    assert.equal(fake.toString("latin1"), program.toString("latin1"), `label ${JSON.stringify(label)}, token ${JSON.stringify(token)}`);
  }
});
