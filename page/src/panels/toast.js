// Shows the page's short messages in the `toast` element: one at a time, each for 2 s after
// its last call, a newer one replacing an older one at once.
import { setToastSink } from '../notify.js';

export const TOAST_MS = 2000;

export function mountToast(element = document.getElementById('toast')) {
  let hideTimer = null;
  setToastSink((message) => {
    element.textContent = message;
    element.classList.add('show');
    clearTimeout(hideTimer);
    hideTimer = setTimeout(() => element.classList.remove('show'), TOAST_MS);
  });
}
