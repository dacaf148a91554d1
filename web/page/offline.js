// The page as an app people keep. On a host, a service worker keeps the
// page's files, so that it opens and makes DOLs with no network once it has
// been visited, and the browser may install it. Opened from disk, no service
// worker can run, and none is asked for.

import { language } from './language.js';
import { manifestFile } from './wording.js';

// `notice(message)` tells the page's reader, once, of a new release;
// `onLanguage(listener)` tells of another language chosen, whose manifest
// (the app's name and description in it) the page then links.
export function keepOffline(notice, onLanguage) {
  if (location.protocol === 'file:' || !('serviceWorker' in navigator)) return;
  for (const [rel, href, type] of [['manifest', manifestFile(language())], ['icon', 'icon.svg', 'image/svg+xml']]) {
    const link = document.createElement('link');
    Object.assign(link, { rel, href, ...(type ? { type } : {}) });
    document.head.append(link);
    if (rel === 'manifest') onLanguage((chosen) => { link.href = manifestFile(chosen); });
  }
  // A browser that keeps none (a private window, say) still has the page online.
  navigator.serviceWorker.register('service_worker.js').catch(() => {});
  // A new release takes over once it has all of its files: said once.
  let kept = navigator.serviceWorker.controller !== null;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (kept) notice({ key: 'offline.newVersion' });
    kept = true;
  });
}
