// The developer page's work on text, apart from the page so node can test it
// (tools/tests/dev_page/): the calls typed into the box, kept as typed, and
// JSON text laid out for reading with every number as it was written.
'use strict';

// JSON text read into a tree whose numbers and strings keep their text:
// {kind: 'atom', text} | {kind: 'array', items} | {kind: 'object', members:
// [[key text, value]]}. Text that is not JSON (RFC 8259) throws an Error
// whose `position` is the index of the fault.
function readJson(text) {
  let at = 0;
  const fail = (what) => {
    const error = new Error(what);
    error.position = at;
    throw error;
  };
  const space = () => { while (at < text.length && ' \t\r\n'.includes(text[at])) at += 1; };
  const string = () => {
    const start = at;
    at += 1;
    for (;;) {
      if (at >= text.length) fail('a string that is not closed');
      const c = text[at];
      if (c === '"') break;
      if (c < ' ') fail('a control character in a string');
      if (c === '\\') {
        const escape = /^\\(["\\/bfnrt]|u[0-9A-Fa-f]{4})/.exec(text.slice(at, at + 6));
        if (!escape) fail('an invalid escape');
        at += escape[0].length;
      } else {
        at += 1;
      }
    }
    at += 1;
    return text.slice(start, at);
  };
  const value = (depth) => {
    if (depth > 128) fail('nesting deeper than 128');
    space();
    const c = text[at];
    if (c === '{' || c === '[') {
      const object = c === '{';
      const close = object ? '}' : ']';
      at += 1;
      const entries = [];
      space();
      if (text[at] === close) {
        at += 1;
      } else {
        for (;;) {
          space();
          if (object) {
            if (text[at] !== '"') fail('expected a key in quotes');
            const key = string();
            space();
            if (text[at] !== ':') fail('expected ":"');
            at += 1;
            entries.push([key, value(depth + 1)]);
          } else {
            entries.push(value(depth + 1));
          }
          space();
          if (text[at] === ',') {
            at += 1;
          } else if (text[at] === close) {
            at += 1;
            break;
          } else {
            fail(`expected "," or "${close}"`);
          }
        }
      }
      return object ? { kind: 'object', members: entries } : { kind: 'array', items: entries };
    }
    if (c === '"') return { kind: 'atom', text: string() };
    const atom = /^(-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?|true|false|null)(?![\w.])/.exec(
      text.slice(at, at + 400));
    if (!atom) fail('expected a value');
    at += atom[0].length;
    return { kind: 'atom', text: atom[0] };
  };
  const tree = value(0);
  space();
  if (at < text.length) fail('text after the value');
  return tree;
}

// The calls of the box's text: a line that begins with a command name (at
// its very start) starts a call, and the lines after it continue its argument
// object. Each call is {name, args, line}: `args` is the argument text as
// typed ("{}" when none), checked to be one JSON object but never rewritten,
// so 9223372036854775807 goes out as those digits; `line` is the number of
// the line it begins on. A fault throws an Error naming the line it is on,
// and then nothing of the text is called.
function parseCalls(text) {
  const calls = [];
  let current = null;
  text.split('\n').forEach((line, index) => {
    const match = /^([a-z][a-z0-9_:|]*)(?=\s|\{|$)(\s*)(.*)$/.exec(line);
    if (match) {
      // `column`: where the arguments begin on the call's line, from 1.
      const column = match[1].length + match[2].length + 1;
      current = { name: match[1], args: match[3], line: index + 1, column };
      calls.push(current);
    } else if (current) {
      current.args += `\n${line}`;
    } else if (line.trim() !== '') {
      throw new Error(`line ${index + 1}: a call begins with a command name, not "${line.trim()}"`);
    }
  });
  return calls.map(({ name, args, line, column }) => {
    const typed = args.trim();
    if (typed === '') return { name, args: '{}', line };
    let tree;
    try {
      tree = readJson(typed);
    } catch (e) {
      // The fault's line and column in the box.
      const before = args.slice(0, args.length - args.trimStart().length + e.position);
      const breaks = before.split('\n');
      const at = breaks.length === 1
        ? `line ${line}, column ${column + before.length}`
        : `line ${line + breaks.length - 1}, column ${breaks[breaks.length - 1].length + 1}`;
      throw new Error(`${at}: the arguments of ${name} are not JSON: ${e.message}`);
    }
    if (tree.kind !== 'object') {
      throw new Error(`line ${line} (${name}): the arguments must be one JSON object {...}`);
    }
    return { name, args: typed, line };
  });
}

// JSON text laid out for reading: a value that fits in `width` characters
// on its line stays on one line; a wider object or list of plain values
// (a product, a sale's line) fills its lines with as many as fit, the later
// lines indented by two; the others get one member a line, indented by two.
// Numbers and strings are shown as written. Text that is not JSON is shown
// as it is.
function layoutJson(text, width = 100) {
  let tree;
  try {
    tree = readJson(text);
  } catch (e) {
    return text;
  }
  const inline = (v) => {
    if (v.kind === 'atom') return v.text;
    if (v.kind === 'array') return `[${v.items.map(inline).join(', ')}]`;
    return `{${v.members.map(([key, member]) => `${key}: ${inline(member)}`).join(', ')}}`;
  };
  const lay = (v, indent, lead) => {
    const one = inline(v);
    if (v.kind === 'atom' || indent.length + lead.length + one.length <= width) return one;
    // An empty list or object has nothing to break: "[]" or "{}" however wide.
    if ((v.kind === 'array' ? v.items : v.members).length === 0) return one;
    const inner = `${indent}  `;
    const [open, close] = v.kind === 'array' ? ['[', ']'] : ['{', '}'];
    const plain = v.kind === 'array'
      ? v.items.every((item) => item.kind === 'atom')
      : v.members.every(([, member]) => member.kind === 'atom');
    if (plain) {
      const words = v.kind === 'array' ? v.items.map(inline)
        : v.members.map(([key, member]) => `${key}: ${inline(member)}`);
      const lines = [];
      let line = open;
      let room = width - indent.length - lead.length;
      words.forEach((word, i) => {
        const piece = word + (i + 1 < words.length ? ',' : close);
        if (line !== open && line.length + 1 + piece.length > room) {
          lines.push(line);
          line = inner + piece;
          room = width;
        } else {
          line += (line === open ? '' : ' ') + piece;
        }
      });
      return [...lines, line].join('\n');
    }
    const parts = v.kind === 'array'
      ? v.items.map((item) => inner + lay(item, inner, ''))
      : v.members.map(([key, member]) => `${inner}${key}: ${lay(member, inner, `${key}: `)}`);
    return `${open}\n${parts.join(',\n')}\n${indent}${close}`;
  };
  return lay(tree, '', '');
}

// A time stamp of the program's (UTC RFC 3339, with or without its
// fraction) as a JSON string.
const kTimeStamp = /"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z"/g;

// The last event of each name: note() says whether an event repeats the
// last one of its name, the same payload text or the same but for its time
// stamps (each sync pass sends the session again with a new `last_sync_at`),
// so the page counts it on that one's line instead of showing it again.
class EventMemory {
  constructor() { this.last = new Map(); }

  // {repeat: false, count: 1} for a new payload, else {repeat: true, count,
  // timesOnly} with the times it has now come in a row, and whether any of
  // them differed in its time stamps.
  note(name, payloadText) {
    const key = payloadText.replace(kTimeStamp, '"<time>"');
    const seen = this.last.get(name);
    if (seen && seen.key === key) {
      seen.count += 1;
      seen.timesOnly = seen.timesOnly || seen.text !== payloadText;
      seen.text = payloadText;
      return { repeat: true, count: seen.count, timesOnly: seen.timesOnly };
    }
    this.last.set(name, { key, text: payloadText, count: 1, timesOnly: false });
    return { repeat: false, count: 1, timesOnly: false };
  }

  clear() { this.last.clear(); }
}

if (typeof module !== 'undefined') module.exports = { parseCalls, readJson, layoutJson, EventMemory };
