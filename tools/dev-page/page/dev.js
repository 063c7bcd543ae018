// The developer page: the commands of the program's table (commands.json,
// made from it at build time), a call of any of them with a JSON argument
// object, the answers newest first under the box, and the events apart, one
// line each until opened, a repeat counted on the last one of its name. At
// "/print" (the print window) it shows the job's page, as the stand-in does.
'use strict';

const bridge = window.__QZT__;
const $ = (id) => document.getElementById(id);
const clock = () => new Date().toISOString().slice(11, 23);

// The shell's own call, as the bridge makes it, with the argument text as
// typed and the answer as text: the bridge's JSON.stringify and JSON.parse
// would turn 9223372036854775807 into 9223372036854776000. As in the bridge,
// the answer comes as the text of a rejection, after the mark U+0001.
function invokeText(name, argsText) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qzt;
  if (!handler) return Promise.reject(new Error('no command bridge: this page runs only inside the program'));
  return handler.postMessage({ cmd: name, args: argsText }).catch((e) => {
    const message = e && e.message;
    if (typeof message === 'string' && message.startsWith('\u0001')) return message.slice(1);
    throw e;
  });
}

function pre(text, className) {
  const element = document.createElement('pre');
  if (className) element.className = className;
  element.textContent = text;
  return element;
}

// One answer entry, put at the top of the answers (or after `after`, the
// entry of the line before it in a batch, so a batch reads in the order
// typed): the call's arguments as typed, then its answer in place of
// "waiting" once it comes. The list is scrolled to its top, where it is.
function answerEntry(title, argsText, after) {
  const li = document.createElement('li');
  li.className = 'pending';
  const head = document.createElement('div');
  head.className = 'head';
  head.textContent = `${clock()}  ${title}`;
  li.appendChild(head);
  if (argsText !== undefined && argsText !== '{}') li.appendChild(pre(argsText, 'args'));
  const body = pre('waiting for the answer…', 'answer');
  li.appendChild(body);
  if (after) {
    after.after(li);
  } else {
    $('answers').prepend(li);
    $('answers').scrollTop = 0;
  }
  return {
    li,
    done(kind, note, text) {
      li.classList.replace('pending', kind);
      head.textContent += `  ${note}`;
      body.textContent = text;
    },
  };
}

function note(kind, title, text) {
  answerEntry(title).done(kind, '', text);
}

async function call({ name, args, line }, batch, after, last) {
  const title = batch > 1 ? `${name}  (line ${line})` : name;
  const entry = answerEntry(title, args, after);
  // A call alone, or the last of a batch (the one a step is after, below
  // the calls that led to it), may show more of its answer than the others.
  if (batch === 1 || last) entry.li.classList.add('alone');
  const started = performance.now();
  try {
    const answer = await invokeText(name, args);
    entry.done('ok', `answered in ${Math.round(performance.now() - started)} ms`, layoutJson(answer));
  } catch (e) {
    entry.done('failed', 'failed', e && e.message !== undefined ? e.message : String(e));
  }
  return entry.li;
}

async function callAll() {
  let calls;
  try {
    calls = parseCalls($('line').value);
  } catch (e) {
    note('failed', '✗ nothing called', e.message);
    return;
  }
  let previous = null;
  for (const [index, c] of calls.entries()) {
    previous = await call(c, calls.length, previous, index === calls.length - 1);
  }
}

// Events: the newest on top, each one line until opened; one whose payload
// is the last one's of its name again (but for its time stamps) is counted
// on that line instead.
const events = new EventMemory();
const lastEvent = new Map();  // name -> the parts of its line

function showEvent(name, payload) {
  const text = JSON.stringify(payload);
  const seen = events.note(name, text);
  if (seen.repeat && lastEvent.has(name)) {
    const line = lastEvent.get(name);
    line.time.textContent = clock();
    line.repeat.textContent = `×${seen.count}${seen.timesOnly ? ' (new times)' : ''} `;
    line.summary.title = `first at ${line.first}; the same ${seen.count} times in a row` +
      (seen.timesOnly ? ', but for its time stamps' : '');
    line.body.textContent = layoutJson(text);  // opened, it shows the latest
    return;
  }
  const span = (className, content) => {
    const element = document.createElement('span');
    element.className = className;
    element.textContent = content;
    return element;
  };
  const line = {
    first: clock(),
    summary: document.createElement('summary'),
    body: pre(layoutJson(text)),
  };
  line.time = span('time', line.first);
  line.repeat = span('repeat', '');
  line.summary.append(line.time, span('name', ` ${name} `), line.repeat,
    span('preview', text.length > 70 ? `${text.slice(0, 70)}…` : text));
  const details = document.createElement('details');
  details.append(line.summary, line.body);
  const li = document.createElement('li');
  li.appendChild(details);
  // What is read further down stays where it is.
  const list = $('events');
  const scrolled = list.scrollTop;
  list.prepend(li);
  if (scrolled > 0) list.scrollTop = scrolled + li.offsetHeight;
  lastEvent.set(name, line);
}

function showCommands(table) {
  const list = $('commands');
  for (const command of table.commands) {
    const li = document.createElement('li');
    li.dataset.name = command.name;
    li.textContent = command.name;
    const args = document.createElement('div');
    args.className = 'args';
    args.textContent = command.args.length ? command.args.join(', ') : 'no arguments';
    li.appendChild(args);
    li.addEventListener('click', () => {
      const template = {};
      for (const key of command.args) template[key] = null;
      $('line').value = command.args.length ? `${command.name} ${JSON.stringify(template)}` : command.name;
      $('keys').textContent = command.args.length ? `keys: ${command.args.join(', ')}` : '';
      $('line').focus();
    });
    list.appendChild(li);
  }
  $('filter').addEventListener('input', () => {
    const wanted = $('filter').value.trim();
    for (const li of list.children) li.hidden = !li.dataset.name.includes(wanted);
  });
  for (const name of table.events) bridge.listen(name, (e) => showEvent(e.event, e.payload));
  $('status').textContent =
    `${table.commands.length} commands; listening to the events ${table.events.join(', ')}`;
}

async function start() {
  $('call').addEventListener('submit', (e) => {
    e.preventDefault();
    callAll();
  });
  $('line').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.ctrlKey) {
      e.preventDefault();
      callAll();
    }
  });
  $('clear').addEventListener('click', () => {
    $('answers').textContent = '';
    $('events').textContent = '';
    events.clear();
    lastEvent.clear();
  });
  if (!bridge) {
    note('failed', 'no command bridge', 'this page runs only inside the program');
    return;
  }
  try {
    const response = await fetch('/commands.json');
    showCommands(await response.json());
  } catch (e) {
    note('failed', '✗ the command list could not be read', e.message);
  }
  try {
    const info = await bridge.invoke('app_info');
    $('version').textContent = `${info.version} (${info.platform})`;
  } catch (e) {
    $('version').textContent = e.message;
  }
}

// The print window: the job's page in a frame that runs no script, as tall
// as its content; a newer job replaces it; the dialog opens when it asks.
function startPrintWindow() {
  document.body.classList.add('print-window');
  const frame = document.createElement('iframe');
  frame.id = 'print-job';
  frame.title = 'Print job';
  frame.setAttribute('sandbox', 'allow-same-origin');
  document.body.appendChild(frame);
  const fit = () => {
    const doc = frame.contentDocument;
    if (doc && doc.documentElement) frame.style.height = `${doc.documentElement.scrollHeight}px`;
  };
  let shown = 0;
  const show = (job) => {
    if (!job || typeof job !== 'object' || typeof job.html !== 'string' || job.id <= shown) return;
    shown = job.id;
    frame.onload = () => {
      fit();
      if (job.trigger_print) bridge.invoke('print_webview', { label: 'print' }).catch(() => {});
    };
    frame.srcdoc = job.html;
  };
  window.addEventListener('resize', fit);
  bridge.listen('print:job', (e) => show(e.payload));
  bridge.invoke('get_print_job').then(show, () => {});
}

if (bridge && window.location.pathname === '/print') {
  startPrintWindow();
} else {
  start();
}
