// The plug-ins' end-to-end page, on the program's own start-up and
// dispatcher. In `main` it calls plug-ins (a message dialog the test script
// answers, a confirm it cancels, a refusal seen from `print`), asks for a
// restart, and in its second life ends the program with a code. In `print`
// it tries a plug-in and reports the refusal. With "?measure" it times the
// bridge for a program command, a program job and two plug-in commands.
'use strict';

const Q = window.__QZT__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const checks = {};

async function check(name, body) {
  try {
    const outcome = await body();
    checks[name] = { ok: outcome === true, detail: outcome === true ? '' : String(outcome) };
  } catch (e) {
    checks[name] = { ok: false, detail: `threw: ${e && e.message}` };
  }
  document.getElementById('log').textContent += `${name}: ${checks[name].ok ? 'ok' : checks[name].detail}\n`;
}

async function rejection(promise) {
  try {
    await promise;
    return null;
  } catch (e) {
    return e;
  }
}

async function firstLife() {
  const status = await Q.invoke('session');
  const dataDir = status.data_dir;

  await check('plugin_from_main', async () => {
    const exists = await Q.invoke('plugin:fs|exists', { path: dataDir });
    return exists === true || `exists answered ${JSON.stringify(exists)}`;
  });

  await check('unlisted_plugin_refused', async () => {
    const e = await rejection(Q.invoke('plugin:global-shortcut|register', { shortcut: 'Ctrl+Q' }));
    const want = "plugin:global-shortcut|register isn't allowed in the window 'main'.";
    return (e && e.message === want) || (e ? e.message : 'accepted');
  });

  await check('refused_from_print', async () => {
    await Q.invoke('e2e_open_window', { label: 'print', route: '/print' });
    for (let i = 0; i < 200; i += 1) {
      const acks = await Q.invoke('e2e_acks');
      const ack = acks.find((a) => a.window === 'print');
      if (ack) return ack.detail === 'refused' || ack.detail;
      await sleep(50);
    }
    return 'print never reported';
  });

  await check('message_dialog_answered', async () => {
    const shown = Q.invoke('plugin:dialog|message', { message: 'A plug-in dialog', title: 'QZT e2e message' });
    // The main loop goes on while the dialog is open.
    await sleep(300);
    const info = await Q.invoke('app_info');
    await Q.invoke('e2e_say', { line: 'E2E-DIALOG-OPEN message' });
    const answer = await shown;
    return (answer === null && info.name === 'QZT Desktop') || `answered ${JSON.stringify(answer)}`;
  });

  await check('confirm_cancelled', async () => {
    const shown = Q.invoke('plugin:dialog|confirm', { message: 'Go on?', title: 'QZT e2e confirm' });
    await Q.invoke('e2e_say', { line: 'E2E-DIALOG-OPEN confirm' });
    const answer = await shown;
    return answer === false || `answered ${JSON.stringify(answer)}`;
  });

  await Q.invoke('e2e_report', { checks });
  await Q.invoke('plugin:process|restart');
}

async function secondLife() {
  await Q.invoke('e2e_say', { line: 'E2E-SECOND-LIFE' });
  // The test script looks at the first life's processes meanwhile.
  while (!(await Q.invoke('e2e_go'))) await sleep(50);
  await Q.invoke('plugin:process|exit', { code: 3 });
}

async function printWindow() {
  const e = await rejection(Q.invoke('plugin:fs|exists', { path: '/' }));
  const want = "plugin:fs|exists isn't allowed in the window 'print'.";
  const info = await Q.invoke('app_info');
  const ok = e && e.message === want && info.name === 'QZT Desktop';
  await Q.invoke('e2e_ack', { detail: ok ? 'refused' : (e ? e.message : 'accepted') });
}

async function timed(command, args, count) {
  for (let i = 0; i < 50; i += 1) await Q.invoke(command, args);
  await Q.invoke('e2e_timing_begin', { command });
  for (let i = 0; i < count + 1; i += 1) await Q.invoke(command, args);
  await Q.invoke('e2e_timing_end');
}

async function measure() {
  await Q.invoke('e2e_first_frame');
  const status = await Q.invoke('session');
  await timed('app_info', {}, 1000);
  await timed('web_session', {}, 1000);
  await timed('plugin:autostart|is_enabled', {}, 1000);
  await timed('plugin:fs|exists', { path: status.data_dir }, 1000);
  await Q.invoke('e2e_report', { measure: true });
}

document.addEventListener('DOMContentLoaded', async () => {
  if (!Q) {
    document.getElementById('state').textContent = 'no bridge';
    return;
  }
  if (location.search === '?measure') {
    requestAnimationFrame(() => requestAnimationFrame(() => { measure(); }));
  } else if (location.pathname === '/print') {
    printWindow();
  } else if ((await Q.invoke('e2e_life')) === 1) {
    firstLife();
  } else {
    secondLife();
  }
});
