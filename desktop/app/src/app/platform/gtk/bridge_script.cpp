#include "app/platform/gtk/bridge_script.h"

namespace qzt::platform {

// Calls go to the "qzt" message handler as {cmd, args: JSON text}; the answer
// comes back as the text of a rejection, after kAnswerMark (U+0001). Events
// arrive through __emit(event, payload text).
const char kBridgeScript[] = R"JS((() => {
  'use strict';
  if (window.__QZT__) return;
  const handler = window.webkit.messageHandlers.qzt;
  const ANSWER_MARK = '\u0001';
  const listeners = new Map();
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(new Error(`Invalid arguments for ${cmd}: ${e.message}`));
    }
    return handler.postMessage({ cmd, args: text }).then((answer) => JSON.parse(answer), (e) => {
      const message = e && e.message;
      if (typeof message === 'string' && message.startsWith(ANSWER_MARK)) {
        return JSON.parse(message.slice(ANSWER_MARK.length));
      }
      throw e;
    });
  };
  const listen = (event, callback) => {
    let entries = listeners.get(event);
    if (!entries) listeners.set(event, (entries = new Set()));
    const entry = { callback };
    entries.add(entry);
    return () => { entries.delete(entry); };
  };
  const emit = (event, payloadText) => {
    const entries = listeners.get(event);
    if (!entries || entries.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const entry of [...entries]) {
      try {
        entry.callback({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, '__QZT__', {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace qzt::platform
