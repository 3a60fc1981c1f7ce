// Page calls that could freeze the window or answer for another, in the real program's view:
// - a message box of 10 MB (as a page's alert of a long error body asks): the box shows the text's
//   start and a title on one line, both cut with "…", and the window goes on answering the page's
//   calls meanwhile (the main loop's clock, kv_test_clock, read one call after another);
// - settles for ids the page was never acknowledged with (forged by the page's own script), with
//   no call waiting and with calls waiting for their acknowledgement: every call gets its own answer.
//   node page_calls.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { startProgram, until } from "./harness.mjs";

const MESSAGE_BYTES = 10 * 1024 * 1024;
const TITLE_BYTES = 1024 * 1024;
// What a box shows: at most these many bytes of text and of title, the mark counted in.
const SHOWN_MESSAGE_BYTES = 1000;
const SHOWN_TITLE_BYTES = 200;
// With the box up, the longest the main loop may go without answering a call. The goal is far
// lower (a box's text is cut so that GTK lays it out within 50 ms): this bound holds on a busy
// machine of two cores, while a box of the whole text keeps the loop for a minute.
const LONGEST_GAP_MS = 2_000;
// The box's call itself, the 10 MB crossing the bridge (JSON both ways) and the box shown.
const ANSWER_MS = 20_000;

// Text of the page's own making, as a long answer body reads.
const bodyText = (head, bytes) => (head + "corpo da resposta do serviço; ".repeat(Math.ceil(bytes / 30))).slice(0, bytes);

test("a 10 MB message box shows the text's start, and the window answers the page meanwhile", async (t) => {
  const program = await startProgram({ accessibility: true });
  t.after(() => program.stop());
  const { page } = program;

  const run = await page.evaluate(
    async (messageBytes, titleBytes, source) => {
      const make = new Function("return " + source)();
      const call = async (cmd, args) => {
        const reply = JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd, args }));
        if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
        return reply.value;
      };
      const message = make("Falha no envio: ", messageBytes);
      const title = make("Erro ", titleBytes);
      // The main loop's clock, read one call after another until told to stop.
      const clocks = [await call("kv_test_clock", {})];
      let running = true;
      const ticking = (async () => {
        while (running) clocks.push(await call("kv_test_clock", {}));
      })();
      const sent = performance.now();
      await call("plugin:dialog|message", { message, title });
      const answered = performance.now() - sent;
      const shownAt = clocks.length;
      await new Promise((r) => setTimeout(r, 2000));
      running = false;
      await ticking;
      const gaps = clocks.slice(1).map((c, i) => c - clocks[i]);
      return { answered, reads: clocks.length - shownAt, longestGap: Math.max(...gaps.slice(shownAt)), longestGapAll: Math.max(...gaps) };
    },
    MESSAGE_BYTES,
    TITLE_BYTES,
    bodyText.toString(),
  );
  console.log(
    `the box's call answered in ${run.answered.toFixed(0)} ms; with the box up the loop's longest gap ${run.longestGap.toFixed(0)} ms ` +
      `over ${run.reads} reads (${run.longestGapAll.toFixed(0)} ms counting the message's way in)`,
  );
  assert.ok(run.answered <= ANSWER_MS, `the box's call took ${run.answered} ms`);
  assert.ok(run.reads > 20, `the clock was read ${run.reads} times with the box up`);
  assert.ok(run.longestGap <= LONGEST_GAP_MS, `with the box up the main loop went ${run.longestGap} ms without answering`);

  // The box on the screen: its title as the display has it, its text as an accessibility client
  // reads it (GTK names the box by its kind), each the start of the page's own, cut on a character
  // boundary with the mark.
  const cut = (text, bytes) => {
    let kept = "";
    for (const ch of text) {
      if (Buffer.byteLength(kept + ch) > bytes - Buffer.byteLength("…")) break;
      kept += ch;
    }
    return kept + "…";
  };
  const shownTitle = cut(bodyText("Erro ", SHOWN_TITLE_BYTES * 2), SHOWN_TITLE_BYTES);
  const shownMessage = cut(bodyText("Falha no envio: ", SHOWN_MESSAGE_BYTES * 2), SHOWN_MESSAGE_BYTES);
  const names = (await program.xWindows()).map((w) => w.name);
  assert.ok(names.includes(shownTitle), `the windows: ${JSON.stringify(names.map((n) => n?.slice(0, 300)))}`);
  const labels = await until("the box on the AT-SPI bus", 60_000, async () => {
    const parts = await program.accessibleDialog("Information");
    const found = parts.filter((p) => p.role === "label" && p.name).map((p) => p.name);
    return found.length ? found : null;
  });
  assert.deepEqual(labels, [shownMessage], `the box's text: ${JSON.stringify(labels).slice(0, 3000)}`);
  assert.ok(Buffer.byteLength(shownMessage) <= SHOWN_MESSAGE_BYTES && shownMessage.endsWith("…"));
  assert.equal(program.exited(), false, `the program ended: ${program.ending()}`);
});

test("settles for ids the page was never acknowledged with answer none of its calls", async (t) => {
  const program = await startProgram();
  t.after(() => program.stop());
  const { page } = program;

  const FORGED_IDS = 20_000; // far over the acknowledgements a run makes before and during the test
  const ROUNDS = 3;
  const CALLS = 10;
  const answers = await page.evaluate(
    async (forgedIds, rounds, calls) => {
      const call = async (cmd, args) => {
        const reply = JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd, args }));
        if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
        return reply.value;
      };
      const forged = JSON.stringify({ ok: true, value: { n: "forged" } });
      const forge = () => {
        for (let id = 1; id <= forgedIds; id++) window.__KV_BRIDGE__.settle(id, forged);
      };
      const seen = [];
      forge(); // no call of the test's waits
      for (let round = 0; round < rounds; round++) {
        // Calls answered late (each acknowledged, its answer settled 300 ms on), forged settles
        // coming while they wait for their acknowledgement.
        const waiting = Array.from({ length: calls }, (_, i) => call("kv_test_defer", { value: { n: round * 100 + i }, ms: 300 }));
        forge();
        seen.push(...(await Promise.all(waiting)));
        forge();
      }
      // And calls answered at once, after all of it.
      seen.push(await call("kv_test_defer", { value: { n: "last" }, ms: 0 }));
      return seen;
    },
    FORGED_IDS,
    ROUNDS,
    CALLS,
  );
  const expected = Array.from({ length: ROUNDS * CALLS }, (_, k) => ({ n: Math.floor(k / CALLS) * 100 + (k % CALLS) }));
  assert.deepEqual(answers, [...expected, { n: "last" }]);
  assert.equal(program.exited(), false, `the program ended: ${program.ending()}`);
});
