// The shell's end-to-end test page. In the window `main` it runs the checks
// and reports them through the command `report`; in any other window it
// acknowledges the events it receives; with "?measure" it times the bridge,
// and with "?stress" (or "?stress=ROUNDS") it runs bursts of calls and events.
'use strict';

const Q = window.__QZT__;
const MALFORMED = 'Malformed call: expected an object with a text "cmd" and a JSON text "args"';
const invalidArgs = (cmd, reason = 'expected a JSON object') => `Invalid arguments for ${cmd}: ${reason}`;

const cspViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  cspViolations.push(e.effectiveDirective || e.violatedDirective);
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const post = (message) => window.webkit.messageHandlers.qzt.postMessage(message);

function withTimeout(promise, ms, what) {
  return Promise.race([
    promise,
    sleep(ms).then(() => { throw new Error(`${what}: no answer within ${ms} ms`); }),
  ]);
}

// Time limits are for a loaded machine, not for the behaviour checked: a
// failing call shows up as a wrong answer, not as a slow one.
async function rejection(promise) {
  try {
    await withTimeout(promise, 20000, 'call');
    return null;
  } catch (e) {
    return e;
  }
}

async function waitFor(test, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await test()) return true;
    await sleep(50);
  }
  return false;
}

const checks = {};
// Each check answers true, or a text that says what went wrong.
async function check(name, body) {
  try {
    const outcome = await withTimeout(body(), 60000, name);
    checks[name] = { ok: outcome === true, detail: outcome === true ? '' : String(outcome) };
  } catch (e) {
    checks[name] = { ok: false, detail: `threw: ${e && e.message}` };
  }
  document.getElementById('log').textContent += `${name}: ${checks[name].ok ? 'ok' : checks[name].detail}\n`;
}

const ackEvent = (e) => Q.invoke('ack', { event: e.event, payload: e.payload });
const acks = () => Q.invoke('acks');
const acked = (list, window, event) => list.some((a) => a.window === window && a.event === event);

async function mainSuite() {
  for (const event of ['e2e:ping', 'e2e:only', 'qzt:global-orlenza']) Q.listen(event, ackEvent);
  // Clicked by the test script: a window.open with a user gesture.
  document.getElementById('open').addEventListener('click', () => {
    const opened = window.open('http://127.0.0.1:47/clicked');
    Q.invoke('ack', { event: opened === null ? 'window.open:null' : 'window.open:window' });
  });

  await check('answer', async () => {
    const text = JSON.stringify(await Q.invoke('app_info'));
    return text === '{"name":"QZT Desktop","version":"2.0.6","platform":"linux"}' || text;
  });

  await check('echo_roundtrip', async () => {
    // Keys in byte order: the native side writes objects with sorted keys.
    const value = { a: [1, 'é😀', null, true, 2.5], e: {}, s: 'line\nbreak "q" \\ \u2028 </script>' };
    const got = await Q.invoke('echo', { value });
    return JSON.stringify(got) === JSON.stringify(value) || JSON.stringify(got);
  });

  await check('failure_text', async () => {
    const text = 'Couldn\'t open print window: «ünïcödé» "quoted" \\ back\nnew line ✓ 😀';
    const e = await rejection(Q.invoke('fail', { text }));
    if (!(e instanceof Error)) return `not an Error: ${e}`;
    if (e.message !== text) return JSON.stringify(e.message);
    // A failure text that starts with the mark of an answer stays a failure.
    const marked = await rejection(Q.invoke('fail', { text: '\u0001{"a":1}' }));
    return (marked && marked.message === '\uFFFD{"a":1}') || `marked: ${JSON.stringify(marked && marked.message)}`;
  });

  await check('invalid_utf8', async () => {
    // Bytes that are not UTF-8 arrive as U+FFFD, in an answer and in a failure text.
    const value = await withTimeout(Q.invoke('bad_utf8', { ok: true }), 20000, 'answer');
    if (value !== 'bad \uFFFD text') return `answer: ${JSON.stringify(value)}`;
    const e = await rejection(Q.invoke('bad_utf8', { ok: false }));
    return (e && e.message === 'bad \uFFFD\uFFFD text') || `failure: ${JSON.stringify(e && e.message)}`;
  });

  await check('dropped_reply', async () => {
    const e = await rejection(Q.invoke('drop'));
    return (e && e.message === 'the command ended without an answer') || String(e && e.message);
  });

  await check('unknown_command', async () => {
    for (const name of ['no_such_command', 'App_info', 'app_info ', 'app_inf', '']) {
      const e = await rejection(Q.invoke(name));
      if (!e || e.message !== `unknown command ${name}`) {
        return `${JSON.stringify(name)}: ${e ? e.message : 'answered'}`;
      }
    }
    return true;
  });

  await check('finishing_order', async () => {
    // A second apart, so a busy machine's scheduling does not reorder them.
    const order = [];
    const call = (ms, tag) => Q.invoke('sleep', { ms, tag }).then((t) => order.push(t));
    await Promise.all([call(2050, 'slow'), call(50, 'fast'), call(1050, 'mid')]);
    return order.join(',') === 'fast,mid,slow' || order.join(',');
  });

  await check('bad_input', async () => {
    const cases = [
      ['array args', () => Q.invoke('app_info', [1, 2]), invalidArgs('app_info')],
      ['text args', () => Q.invoke('app_info', 'text'), invalidArgs('app_info')],
      ['null args', () => Q.invoke('app_info', null), invalidArgs('app_info')],
      ['number args', () => Q.invoke('app_info', 42), invalidArgs('app_info')],
      ['number message', () => post(42), MALFORMED],
      ['null message', () => post(null), MALFORMED],
      ['array message', () => post(['app_info', '{}']), MALFORMED],
      ['cmd not text', () => post({ cmd: 5, args: '{}' }), MALFORMED],
      ['args missing', () => post({ cmd: 'app_info' }), MALFORMED],
      ['args an object', () => post({ cmd: 'app_info', args: {} }), MALFORMED],
      ['args a JSON array', () => post({ cmd: 'app_info', args: '[]' }), invalidArgs('app_info')],
    ];
    // An object's text as the developer page sends it, as typed: the fault
    // and its place in the words of the program's JSON reader.
    const texts = [
      ['{"a":', 'EOF while parsing a value at line 1 column 5'],
      ['{} x', 'trailing characters at line 1 column 4'],
      ['{"a": 1e309}', 'number out of range at line 1 column 11'],
      ['{"a": -1e309}', 'number out of range at line 1 column 12'],
      ['{"a": "\\ud800"}', 'invalid unicode code point at line 1 column 14'],
      ['{"a": "\\udc00x"}', 'invalid unicode code point at line 1 column 13'],
      ['{\n  "lines": [1,\n    -1e309]}', 'number out of range at line 3 column 10'],
    ];
    for (const [args, reason] of texts) {
      cases.push([args, () => post({ cmd: 'echo', args }), invalidArgs('echo', reason)]);
    }
    const faults = [];
    for (const [name, call, want] of cases) {
      const e = await rejection(call());
      if (!e) faults.push(`${name}: answered`);
      else if (e.message !== want) faults.push(`${name}: ${e.message}`);
    }
    const info = await Q.invoke('app_info', {});
    if (info.name !== 'QZT Desktop') faults.push('app_info after bad input');
    return faults.length === 0 || faults.join('; ');
  });

  await check('csp_inline_blocked', async () => {
    await waitFor(() => cspViolations.length > 0, 10000);
    if (window.__inlineRan) return 'the inline script ran';
    return cspViolations.some((d) => String(d).startsWith('script-src')) || `violations: ${cspViolations}`;
  });

  await check('csp_header', async () => {
    const want = await Q.invoke('csp');
    const got = (await fetch('/index.html')).headers.get('content-security-policy');
    return got === want || `header: ${got}`;
  });

  await check('files_and_types', async () => {
    for (const [path, type, marker] of [['/e2e.css', 'text/css', 'e2e-css-marker'],
      ['/e2e.js', 'text/javascript', 'MALFORMED'], ['/index.html', 'text/html', 'e2e-marker']]) {
      const r = await fetch(path);
      const text = await r.text();
      const got = r.headers.get('content-type') || '';
      if (!got.startsWith(type)) return `${path}: type ${got}`;
      if (!text.includes(marker)) return `${path}: content not decoded`;
    }
    return true;
  });

  await check('spa_fallback', async () => {
    const r = await fetch('/some/route');
    if (!r.ok || !(await r.text()).includes('e2e-marker')) return `route: status ${r.status}`;
    const missing = await fetch('/missing.js').then((m) => `status ${m.status}`, () => null);
    return missing === null || `a missing file was served: ${missing}`;
  });

  await check('navigation_refused', async () => {
    const before = location.href;
    // Port 47 is not on WebKit's list of blocked ports, so only the shell can refuse it.
    location.href = 'http://127.0.0.1:47/refused';
    await sleep(800);
    if (location.href !== before) return `navigated to ${location.href}`;
    const opened = window.open('http://127.0.0.1:47/opened');
    return opened === null || 'window.open gave a window';
  });

  const printSpec = {
    label: 'print', route: '/print', title: 'QZT Desktop · E2E',
    width: 520, height: 780, min_width: 420, min_height: 480,
  };
  await check('print_window', async () => {
    await Q.invoke('open_window', printSpec);
    if (!(await Q.invoke('has_window', { label: 'print' }))) return 'has_window false';
    const again = await rejection(Q.invoke('open_window', printSpec));
    if (!again || again.message !== "a window labelled 'print' is already open") {
      return `second open: ${again && again.message}`;
    }
    return (await waitFor(async () => acked(await acks(), 'print', 'loaded'))) || 'print page did not load';
  });

  await check('event_every_window', async () => {
    const payload = { n: 1, s: 'é\u2028</script>"\'' };
    await Q.invoke('emit', { event: 'e2e:ping', payload });
    const same = (list, w) => list.some((a) => a.window === w && a.event === 'e2e:ping' &&
      JSON.stringify(a.payload) === JSON.stringify(payload));
    const ok = await waitFor(async () => { const l = await acks(); return same(l, 'main') && same(l, 'print'); });
    return ok || JSON.stringify(await acks());
  });

  await check('event_one_window', async () => {
    await Q.invoke('emit', { label: 'print', event: 'e2e:only', payload: 2 });
    if (!(await waitFor(async () => acked(await acks(), 'print', 'e2e:only')))) return 'print got nothing';
    await sleep(300);
    return !acked(await acks(), 'main', 'e2e:only') || 'main got the event of print';
  });

  await check('event_errors', async () => {
    const bad = await rejection(Q.invoke('emit', { event: 'x', raw: '{bad' }));
    if (!bad || bad.message !== 'the payload of event x is not JSON') return `bad payload: ${bad && bad.message}`;
    const missing = await rejection(Q.invoke('emit', { label: 'nope', event: 'x', payload: 1 }));
    return (missing && missing.message === "no window labelled 'nope' is open") || `missing: ${missing && missing.message}`;
  });

  await check('print_dialog', async () => {
    const missing = await rejection(Q.invoke('print_dialog', { label: 'nope' }));
    if (!missing || missing.message !== "no window labelled 'nope' is open") return `missing: ${missing && missing.message}`;
    await withTimeout(Q.invoke('print_dialog', { label: 'print' }), 20000, 'print_dialog');
    await sleep(1000);
    // The dialog runs a nested loop; calls are still answered meanwhile.
    const info = await withTimeout(Q.invoke('app_info'), 20000, 'app_info with the dialog open');
    return info.name === 'QZT Desktop' || 'wrong answer';
  });

  await check('set_title', async () => {
    await Q.invoke('set_title', { label: 'print', title: 'QZT Desktop · Renamed' });
    const missing = await rejection(Q.invoke('set_title', { label: 'nope', title: 'x' }));
    return (missing && missing.message === "no window labelled 'nope' is open") || 'missing window accepted';
  });

  // An answer that comes when the page has made no call for longer than
  // WebKit keeps the JavaScript context of the calls (10 s), and then the
  // same text again: the program lives on and answers it.
  await check('late_answer', async () => {
    const tag = `late ${'x'.repeat(600)}`;
    const late = await withTimeout(Q.invoke('sleep', { ms: 12000, tag }), 40000, 'late answer');
    if (late !== tag) return `answered ${late.length} characters`;
    for (let i = 0; i < 5; i += 1) {
      const again = await withTimeout(Q.invoke('sleep', { ms: 0, tag }), 20000, 'the same answer again');
      if (again !== tag) return `answered ${again.length} characters again`;
    }
    return true;
  });

  // Left running into shut-down: a busy worker and a call still in progress.
  await Q.invoke('busy_worker');
  Q.invoke('sleep', { ms: 600000, tag: 'never' }).catch(() => {});

  document.getElementById('state').textContent = 'done';
  await Q.invoke('report', { checks });
}

async function otherWindow() {
  for (const event of ['e2e:ping', 'e2e:only']) Q.listen(event, ackEvent);
  document.getElementById('state').textContent = `window at ${location.pathname}`;
  await Q.invoke('ack', { event: 'loaded', payload: location.pathname });
}

async function measure() {
  await Q.invoke('first_frame');
  for (let i = 0; i < 50; i += 1) await Q.invoke('app_info');
  await Q.invoke('timing_begin');
  for (let i = 0; i < 1001; i += 1) await Q.invoke('app_info');
  await Q.invoke('timing_end');
  await Q.invoke('report', { measure: true });
}

// Bursts of calls and events, each followed by a pause longer than WebKit
// keeps its JavaScript context of the calls (10 s), so the context is let go
// and made anew while answers of many distinct texts went through it. Every
// answer must come back as sent; the report counts them.
async function stress(rounds, mib) {
  let events = 0;
  Q.listen('e2e:stress', () => { events += 1; });
  let answered = 0;
  const wrong = [];
  const expect = (promise, text) => promise.then((got) => {
    answered += 1;
    if (got !== text && wrong.length < 5) wrong.push(`${text.slice(0, 40)}: ${String(got).slice(0, 40)}`);
  });
  for (let round = 0; round < rounds; round += 1) {
    const end = Date.now() + 2000;
    for (let n = 0; Date.now() < end; n += 1) {
      const batch = [];
      for (let i = 0; i < 40; i += 1) {
        const text = `r${round} n${n} i${i} ${'x'.repeat(((n * 40 + i) * 97) % 3000)}`;
        // Answered on the main thread (echo) and from a worker (sleep).
        batch.push(expect(Q.invoke('echo', { value: text }), text));
        batch.push(expect(Q.invoke('sleep', { ms: 0, tag: text }), text));
        if (i % 8 === 0) batch.push(Q.invoke('emit', { event: 'e2e:stress', payload: { round, n, i } }));
      }
      await withTimeout(Promise.all(batch), 20000, 'a burst of calls');
    }
    const large = `r${round} large ${'y'.repeat(1 << 20)}`;
    await withTimeout(expect(Q.invoke('sleep', { ms: 0, tag: large }), large), 20000, 'a large answer');
    if (mib > 0) {
      // Answers of `mib` MiB made by the program, some of them hostile, at once.
      const size = mib << 20;
      const checked = (promise, want) => promise.then((got) => {
        answered += 1;
        if (!want(got) && wrong.length < 5) wrong.push(`large: ${String(got).slice(0, 20)} (${String(got).length})`);
      }, (e) => {
        answered += 1;
        const m = String(e && e.message);
        if (!want(m, true) && wrong.length < 5) wrong.push(`large failure: ${m.slice(0, 20)} (${m.length})`);
      });
      await withTimeout(Promise.all([
        checked(Q.invoke('large', { mib, kind: 'answer' }), (t, failed) => !failed && t.length === size && t[0] === 'a'),
        checked(Q.invoke('large', { mib, kind: 'hostile_answer' }), (t, failed) => !failed && t.length === size && t[0] === '\uFFFD'),
        checked(Q.invoke('large', { mib, kind: 'failure' }), (t, failed) => failed && t.startsWith('\uFFFD\uFFFD\uFFFD') && t.length === size),
      ]), 120000, 'answers of many MiB');
    }
    await sleep(12000);
  }
  await Q.invoke('report', { stress: { rounds, answered, events, wrong } });
}

document.addEventListener('DOMContentLoaded', () => {
  if (!Q) {
    document.getElementById('state').textContent = 'no bridge';
    return;
  }
  const stressRounds = /^\?stress(?:=(\d+))?(?:&mib=(\d+))?$/.exec(location.search);
  if (stressRounds) {
    stress(Number(stressRounds[1] || 3), Number(stressRounds[2] || 0)).catch((e) => Q.invoke('report', { stress: { error: String(e && e.message) } }));
  } else if (location.search === '?measure') {
    // The second animation frame comes after the first one was drawn.
    requestAnimationFrame(() => requestAnimationFrame(() => { measure(); }));
  } else if (location.pathname === '/' || location.pathname === '/index.html') {
    mainSuite();
  } else {
    otherWindow();
  }
});
