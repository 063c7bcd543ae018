// Stand-in interface: the program's name and version, and the session status.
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

start();
