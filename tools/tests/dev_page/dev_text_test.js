// The developer page's text work (tools/dev-page/page/dev-text.js) under
// node: calls read from the box with their argument text as typed, faults
// named by line and column, JSON read as strictly as the engine reads it,
// answers laid out with their numbers as written, repeated events counted
// (also those that differ only in their time stamps).
//   node dev_text_test.js PATH/TO/dev-text.js
'use strict';
const assert = require('node:assert/strict');
const { parseCalls, readJson, layoutJson, EventMemory } = require(process.argv[2]);

let failures = 0;
function check(what, body) {
  try {
    body();
  } catch (e) {
    failures += 1;
    console.log(`FAIL: ${what}\n  ${e.message.split('\n').join('\n  ')}`);
  }
}

// ---- calls as typed
const calls = [
  ['numbers beyond a double, as typed',
    'sale {"a": 9223372036854775807, "b": 100000000000000000000, "c": 1.50, "d": -0}',
    [['sale', '{"a": 9223372036854775807, "b": 100000000000000000000, "c": 1.50, "d": -0}', 1]]],
  ['a batch of calls without arguments', 'sync_now\nproducts\ncash_rounding',
    [['sync_now', '{}', 1], ['products', '{}', 2], ['cash_rounding', '{}', 3]]],
  ['an object over several lines, then a call', 'charge {\n  "request": {"lines": []}\n}\nholds',
    [['charge', '{\n  "request": {"lines": []}\n}', 1], ['holds', '{}', 4]]],
  ['blank lines around and between', '\n  \nsession\n\nrecent_sales {"limit": 5}\n',
    [['session', '{}', 3], ['recent_sales', '{"limit": 5}', 5]]],
  ['a plug-in command and no space before the object', 'plugin:fs|exists{"path": "x"}',
    [['plugin:fs|exists', '{"path": "x"}', 1]]],
];
for (const [what, text, expected] of calls) {
  check(what, () => {
    assert.deepEqual(parseCalls(text).map((c) => [c.name, c.args, c.line]), expected);
  });
}

const faults = [
  ['a bad line of a batch', 'sync_now\nproducts\ncharge {"request": {"lines": [}}',
    'line 3, column 31: the arguments of charge are not JSON: expected a value'],
  ['a fault on a later line of an object', 'charge {\n  "a": 1,\n  "b": 2,,\n}',
    'line 3, column 10: the arguments of charge are not JSON: expected a key in quotes'],
  ['a line that is no call, after one', 'sync_now\nSync now please',
    'line 2, column 1: the arguments of sync_now are not JSON: expected a value'],
  ['text before the first call', 'Sign in!\nsync_now',
    'line 1: a call begins with a command name, not "Sign in!"'],
  ['arguments that are not an object', 'session\nsale [1, 2]',
    'line 2 (sale): the arguments must be one JSON object {...}'],
  ['an unquoted key', 'sign_in {email: "a"}',
    'line 1, column 10: the arguments of sign_in are not JSON: expected a key in quotes'],
];
for (const [what, text, message] of faults) {
  check(what, () => assert.throws(() => parseCalls(text), { message }));
}

// ---- the reader refuses what JSON.parse refuses, and only that
const texts = ['{}', '[]', ' 1 ', '-0.0e-1', '1E+5', '"\\u00e9\\n\\/"', '"é \u2028"', 'null',
  '{"a": [true, false, null]}', '01', '1.', '.5', '-', '+1', '1e', '"\\x"', '"a\tb"', '[1,]',
  '{"a" 1}', '{"a": 1,}', 'tru', 'nul', '[1 2]', '"open', '{"a": 1} x', '', '0x10', 'NaN',
  '"\\u12"', '[[[]]]', '{"a":{"b":{}}}', '1 2', '\u00a01'];
for (const text of texts) {
  check(`reading ${JSON.stringify(text)}`, () => {
    let engine = true;
    try { JSON.parse(text); } catch (e) { engine = false; }
    let ours = true;
    try { readJson(text); } catch (e) { ours = false; }
    assert.equal(ours, engine, engine ? 'refused, though it is JSON' : 'taken, though it is not JSON');
  });
}

// ---- answers laid out
const layouts = [
  ['digits kept', '{"id":9223372036854775807,"big":100000000000000000000,"f":2.50}',
    '{"id": 9223372036854775807, "big": 100000000000000000000, "f": 2.50}'],
  ['a short list on one line', '[1,2,3]', '[1, 2, 3]'],
  ['strings as written', '"a\\u00e9\\"b"', '"a\\u00e9\\"b"'],
  ['too wide: one member a line, the short ones whole',
    `{"name":"${'x'.repeat(60)}","lines":[{"qty":1},{"qty":750}],"note":"${'y'.repeat(40)}"}`,
    `{\n  "name": "${'x'.repeat(60)}",\n  "lines": [{"qty": 1}, {"qty": 750}],\n  "note": "${'y'.repeat(40)}"\n}`],
  ['too wide, of plain values: its lines filled',
    '{"product_id":"prod_bread","name":"Bread loaf","qty":1,"unit_price_minor":4000,"line_total_minor":4000,"note":null}',
    '{"product_id": "prod_bread", "name": "Bread loaf", "qty": 1, "unit_price_minor": 4000,\n  "line_total_minor": 4000, "note": null}'],
  ['a list of plain values too wide, filled', `[${'1234567890,'.repeat(11)}1]`,
    `[${'1234567890, '.repeat(7)}1234567890,\n  ${'1234567890, '.repeat(3)}1]`],
  ['not JSON, shown as it is', 'oops {', 'oops {'],
  ['an empty list too wide for its line, closed', `{"${'k'.repeat(100)}":[]}`,
    `{\n  "${'k'.repeat(100)}": []\n}`],
  ['an empty object too wide for its line, closed', `[{"${'k'.repeat(100)}":{}}]`,
    `[\n  {\n    "${'k'.repeat(100)}": {}\n  }\n]`],
];
for (const [what, text, expected] of layouts) {
  check(`layout: ${what}`, () => assert.equal(layoutJson(text), expected));
}

// Whatever its width, a laid-out answer is the same JSON as the answer.
const deepLists = '['.repeat(128) + ']'.repeat(128);
const wide = [deepLists, `[${'{"a":[],"b":{}},'.repeat(20)}[[]]]`,
  `{"${'k'.repeat(98)}":[[],{}],"x":[${'[],'.repeat(40)}{}]}`,
  `{"a":${'{"b":'.repeat(60)}{}${'}'.repeat(60)}}`];
for (const text of wide) {
  check(`layout keeps the value of ${text.slice(0, 30)}…`, () => {
    const laid = layoutJson(text);
    assert.deepEqual(JSON.parse(laid), JSON.parse(text));
    for (const line of laid.split('\n')) assert.ok(line.trim() !== '', 'an empty line');
  });
}
check('layout: 128 nested empty lists, one a line, the innermost whole', () => {
  const lines = layoutJson(deepLists).split('\n');
  assert.equal(lines.length, 255);
  assert.equal(lines[127], `${' '.repeat(254)}[]`);
  assert.equal(lines[254], ']');
});

// ---- events: a repeat of the last one of its name is counted, also one
// that differs from it only in its time stamps
check('repeated events', () => {
  const memory = new EventMemory();
  const at = (time) => `{"signed_in":true,"last_sync_at":"2026-12-17T18:50:${time}Z","n":1}`;
  const seen = [
    ['session', at('11.562')], ['qzt:sql-backup', '{"ok":true}'], ['session', at('11.562')],
    ['qzt:sql-backup', '{"ok":true}'], ['session', at('31.765')], ['session', at('52')],
    ['session', at('52').replace('"n":1', '"n":2')], ['session', at('11.562')],
    ['session', '{"at":"2026-12-17 18:50:11"}'], ['session', '{"at":"2026-12-17 18:50:12"}'],
  ].map(([name, text]) => memory.note(name, text));
  assert.deepEqual(seen.map((s) => (s.repeat ? `x${s.count}${s.timesOnly ? ' times' : ''}` : 'new')),
    ['new', 'new', 'x2', 'x2', 'x3 times', 'x4 times', 'new', 'new', 'new', 'new']);
});

if (failures > 0) {
  console.log(`${failures} failure(s)`);
  process.exit(1);
}
console.log('the developer page reads, keeps and lays out its text as typed');
