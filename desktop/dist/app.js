// Stand-in interface: the program's name and version, and the session status;
// at "/print" (the print window) the job's page.
'use strict';

const bridge = window.__QZT__;

function showSession(status) {
  const el = document.getElementById('session');
  if (!status || typeof status !== 'object') {
    el.textContent = 'Session status unavailable';
  } else if (!status.signed_in) {
    el.textContent = 'Signed out';
  } else {
    const user = status.user || {};
    const who = user.display_name || user.email || user.phone_number || user.id || 'unknown user';
    const business = status.business ? ` · ${status.business.name}` : '';
    const expired = status.auth_expired ? ' (sign-in expired)' : '';
    el.textContent = `Signed in as ${who}${business}${expired}`;
  }
}

async function start() {
  if (!bridge) return;
  bridge.listen('session', (e) => showSession(e.payload));
  try {
    const info = await bridge.invoke('app_info');
    document.getElementById('name').textContent = info.name;
    document.getElementById('version').textContent = `Version ${info.version}`;
    document.title = info.name;
  } catch (e) {
    document.getElementById('version').textContent = e.message;
  }
  try {
    showSession(await bridge.invoke('session'));
  } catch (e) {
    document.getElementById('session').textContent = `Session status unavailable: ${e.message}`;
  }
}

// The print window: the job's page in a frame that runs no script (the
// bridge's message handler is open to every frame of the view), as tall as
// its content. A newer job replaces it; the dialog opens when the job asks.
function startPrintWindow() {
  document.body.classList.add('print-window');
  document.querySelector('main').hidden = true;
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
