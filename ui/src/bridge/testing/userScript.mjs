// The shell's user script as the page tests run it: the program's own file, its two placeholders
// filled as the shell fills them, and a message handler shaped as WebKit's for it to wrap. Read by
// the Vitest fake (fakeShell.ts) and the pages' tests in Chromium (tests/ui/pages.mjs).
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

export const userScriptFile = resolve(import.meta.dirname, "../../../../src/shell/gtk/bridge/bridge_user_script.js");
const template = readFileSync(userScriptFile, "utf8");

// A JSON string literal in ASCII, as the shell writes it: other characters as \u escapes.
const literal = (text) =>
  JSON.stringify(String(text)).replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));

/** The document-start user script of a window `label` whose calls carry `token`. */
export function userScriptSource(label, token) {
  // Split on the template's own placeholders, so a label that spells one is never filled again.
  const parts = template.split(/LABEL_JSON|TOKEN_JSON/);
  const labelAt = template.indexOf("LABEL_JSON");
  if (parts.length !== 3 || labelAt < 0 || labelAt > template.indexOf("TOKEN_JSON")) {
    throw new Error(`${userScriptFile} must hold LABEL_JSON and then TOKEN_JSON, once each`);
  }
  return parts[0] + literal(label) + parts[1] + literal(token) + parts[2];
}

/**
 * Gives `global` the handler `webkit.messageHandlers.kv` as WebKit registers it: `postMessage` on
 * its prototype (called on anything else it throws), the message passed on as a copy of its JSON
 * value, and `answer(copy)` as the reply. Self-contained, so a page can run its source text.
 */
export function installWebKitHandler(global, answer) {
  function UserMessageHandler() {}
  Object.defineProperty(UserMessageHandler.prototype, "postMessage", {
    value: function postMessage(message) {
      if (!(this instanceof UserMessageHandler)) throw new TypeError("Illegal invocation");
      return answer(JSON.parse(JSON.stringify(message)));
    },
    writable: true,
    enumerable: true,
    configurable: true,
  });
  const kv = new UserMessageHandler();
  Object.defineProperty(global, "webkit", {
    value: Object.freeze({ messageHandlers: Object.freeze({ kv }) }),
    enumerable: true,
    configurable: false,
    writable: false,
  });
}
