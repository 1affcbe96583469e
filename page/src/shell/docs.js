// The product's documentation page, opened outside the editor: by the desktop's default
// browser in the shell, in a new tab in a plain browser.
import { IN_SHELL, invoke } from './bridge.js';

// The host refuses any other scheme than its own allowed ones, and the host build carries
// the same address for its own use.
export const DOCS_URL = 'https://tamblet.dev/docs/';

export function openDocs() {
  if (IN_SHELL) {
    // No browser to hand it to is not worth a message: the user can still type the address.
    invoke('open_url', { url: DOCS_URL }).catch(() => {});
    return;
  }
  // The documentation tab gets no handle on the editor page.
  window.open(DOCS_URL, '_blank', 'noopener,noreferrer');
}
