// The real program with window `main` hidden: the events for its page reach it together, in one
// call at most once a second and in their order, and a callback that throws in such a call stops
// none of the others. Shown again, a page slower than its events gets what came while it was busy
// together, in their order, one call at a time. The page's listeners here are the test's own, on
// names no page uses.
//   node hidden_events.mjs   (KV_PROGRAM, KV_FAKE_SERVICE, KV_KEYRING_SESSION from CMake)
import assert from "node:assert/strict";
import { test } from "node:test";
import { startProgram, until } from "./harness.mjs";

const PERIOD_MS = 1000;
const TICKS = 30;

// The calls into the page that carried the records noted with `tag`, once `count` of them have
// come; they must be records 0 to count - 1, in their order.
async function callsInOrder(page, tag, count) {
  const turns = await page.waitFor(
    (tag, count) => {
      const turns = window.__kvHidden.probe.turns.filter((turn) => turn.records[0].startsWith(tag));
      return turns.flatMap((turn) => turn.records).length >= count && turns;
    },
    tag,
    count,
  );
  assert.deepEqual(
    turns.flatMap((turn) => turn.records),
    Array.from({ length: count }, (_, i) => `${tag}${i}`),
  );
  return turns;
}

test("hidden, window main's page gets its events gathered, one call a second", async (t) => {
  const program = await startProgram();
  t.after(() => program.stop());
  const { page } = program;

  // Each call into the page's callbacks is told apart by the microtask that follows it: the records
  // of one deliverAll share a turn, while each deliver is a turn of its own.
  await page.evaluate(async () => {
    const bridge = window.__KV_BRIDGE__;
    const probe = { turns: [], errors: [] };
    let open = null;
    const note = (tag) => (record) => {
      if (!open) {
        open = { at: performance.now(), records: [] };
        probe.turns.push(open);
        queueMicrotask(() => (open = null));
      }
      open.records.push(`${tag}${record.payload.n}`);
    };
    window.addEventListener("error", (e) => probe.errors.push(String(e.error?.message ?? e.message)));
    const call = async (cmd, args) => {
      const reply = JSON.parse(await window.webkit.messageHandlers.kv.postMessage({ cmd, args }));
      if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
      return reply.value;
    };
    const listen = (event, handler, callback) => {
      bridge.callbacks.set(handler, callback);
      return call("plugin:event|listen", { event, target: { kind: "Any" }, handler });
    };
    await listen("kv-test:tick", 900001, note("t"));
    await listen("kv-test:throw", 900011, note("a"));
    await listen("kv-test:throw", 900012, () => {
      throw new Error("callback b fails");
    });
    await listen("kv-test:throw", 900013, note("c"));
    // A page slower than its events: each call into it takes 50 ms before its records are noted.
    await listen("kv-test:slow", 900021, (record) => {
      if (!open) for (const until = performance.now() + 50; performance.now() < until; );
      note("s")(record);
    });
    // Posted at once: the shell has them all within a moment, a period's end splitting them at most once.
    window.__kvHidden = {
      probe,
      emit: (event, from, count) =>
        Promise.all(Array.from({ length: count }, (_, i) => call("kv_test_emit", { event, payload: { n: from + i } }))),
    };
    await call("plugin:window|hide", { label: "main" });
  });
  await until("window main hidden", 30_000, async () => (await page.windows()).main.visible === false);

  await t.test("its events come in one call at most once a second, in their order", async () => {
    const start = await page.evaluate(async (ticks) => {
      const at = performance.now();
      await window.__kvHidden.emit("kv-test:tick", 0, ticks);
      return at;
    }, TICKS);
    const turns = await callsInOrder(page, "t", TICKS);
    // Each call waits a whole period after the first record it carries was gathered.
    const span = turns.at(-1).at - start;
    t.diagnostic(`${TICKS} events in ${turns.length} calls over ${Math.round(span)} ms`);
    assert.ok(
      turns.length <= Math.floor(span / PERIOD_MS) + 1,
      `${turns.length} calls into the page in ${Math.round(span)} ms: ${JSON.stringify(turns.map((turn) => turn.records))}`,
    );
    assert.equal((await page.windows()).main.visible, false);
  });

  await t.test("a callback that throws in the gathered call stops none of the others", async () => {
    const errorsBefore = await page.evaluate(async () => {
      const before = window.__kvHidden.probe.errors.length;
      await window.__kvHidden.emit("kv-test:throw", 1, 1);
      return before;
    });
    const records = await page.waitFor(() => window.__kvHidden.probe.turns.find((turn) => turn.records.includes("c1"))?.records);
    assert.deepEqual(records, ["a1", "c1"], "both callbacks around the throwing one, in the one call");
    // The throw is not swallowed: it reaches the page's error handlers on its own (as a muted
    // "Script error.", since it is thrown again from the shell's user script).
    await page.waitFor((before) => window.__kvHidden.probe.errors.length > before, errorsBefore);
    assert.equal((await page.windows()).main.visible, false);
  });

  await t.test("shown, a page slower than its events gets them together, in their order", async () => {
    await page.evaluate(() =>
      window.webkit.messageHandlers.kv.postMessage({ cmd: "plugin:window|show", args: { label: "main" } }),
    );
    await until("window main shown", 30_000, async () => (await page.windows()).main.visible === true);
    const COUNT = 300;
    await page.evaluate((count) => void window.__kvHidden.emit("kv-test:slow", 0, count), COUNT);
    const turns = await callsInOrder(page, "s", COUNT);
    // A call each would be 300 calls of 50 ms; what waits behind the one in the page goes as one.
    t.diagnostic(`${COUNT} events in ${turns.length} calls into the page`);
    assert.ok(turns.length <= COUNT / 10, `${turns.length} calls: ${JSON.stringify(turns.map((turn) => turn.records.length))}`);
  });
});
