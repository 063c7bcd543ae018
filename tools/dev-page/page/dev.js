// The developer page: the commands of the program's table (commands.json,
// made from it at build time), a call of any of them with a JSON argument
// object, and every answer and every event in one log as they come. At
// "/print" (the print window) it shows the job's page, as the stand-in does.
'use strict';

const bridge = window.__QZT__;
const $ = (id) => document.getElementById(id);

function entry(kind, title, body) {
  const li = document.createElement('li');
  li.className = kind;
  const head = document.createElement('div');
  head.textContent = `${new Date().toISOString().slice(11, 23)}  ${title}`;
  li.appendChild(head);
  if (body !== undefined) {
    const pre = document.createElement('pre');
    pre.textContent = body;
    li.appendChild(pre);
  }
  $('log').prepend(li);
  return li;
}

const pretty = (value) => JSON.stringify(value, null, 2);

// "name {json}" lines: the name, then the argument object (or none: {}).
function parseLines(text) {
  const calls = [];
  let current = null;
  for (const line of text.split('\n')) {
    const match = /^\s*([a-z][a-z0-9_:|]*)\s*(.*)$/.exec(line);
    if (match && !line.startsWith(' ') && !line.startsWith('\t') && !/^[\]}]/.test(line.trim())) {
      current = { name: match[1], args: match[2] };
      calls.push(current);
    } else if (current) {
      current.args += `\n${line}`;
    } else if (line.trim() !== '') {
      throw new Error(`a line must begin with a command name: ${line.trim()}`);
    }
  }
  return calls.map(({ name, args }) => {
    const text = args.trim();
    try {
      return { name, args: text === '' ? {} : JSON.parse(text) };
    } catch (e) {
      throw new Error(`the arguments of ${name} are not JSON: ${e.message}`);
    }
  });
}

async function call(name, args) {
  const li = entry('pending', `→ ${name}`, pretty(args));
  const started = performance.now();
  try {
    const answer = await bridge.invoke(name, args);
    const ms = Math.round(performance.now() - started);
    entry('ok', `← ${name} answered (${ms} ms)`, pretty(answer));
  } catch (e) {
    entry('failed', `✗ ${name} failed`, e && e.message !== undefined ? e.message : String(e));
  }
  li.classList.remove('pending');
}

async function callAll() {
  let calls;
  try {
    calls = parseLines($('line').value);
  } catch (e) {
    entry('failed', '✗ not called', e.message);
    return;
  }
  for (const c of calls) await call(c.name, c.args);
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
  for (const name of table.events) {
    bridge.listen(name, (e) => entry('event', `event ${e.event}`, pretty(e.payload)));
  }
  entry('', `${table.commands.length} commands; listening to the events ${table.events.join(', ')}`);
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
  $('clear').addEventListener('click', () => { $('log').textContent = ''; });
  if (!bridge) {
    entry('failed', 'no command bridge: this page runs only inside the program');
    return;
  }
  try {
    const response = await fetch('/commands.json');
    showCommands(await response.json());
  } catch (e) {
    entry('failed', '✗ the command list could not be read', e.message);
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
