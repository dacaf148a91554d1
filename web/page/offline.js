// The page as an app people keep. On a host, a service worker keeps the
// page's files, so that it opens and makes DOLs with no network once it has
// been visited, and the browser may install it. Opened from disk, no service
// worker can run, and none is asked for.

// `notice(text)` tells the page's reader, once, of a new release.
export function keepOffline(notice) {
  if (location.protocol === 'file:' || !('serviceWorker' in navigator)) return;
  for (const [rel, href, type] of [['manifest', 'manifest.webmanifest'], ['icon', 'icon.svg', 'image/svg+xml']]) {
    const link = document.createElement('link');
    Object.assign(link, { rel, href, ...(type ? { type } : {}) });
    document.head.append(link);
  }
  // A browser that keeps none (a private window, say) still has the page online.
  navigator.serviceWorker.register('service_worker.js').catch(() => {});
  // A new release takes over once it has all of its files: said once.
  let kept = navigator.serviceWorker.controller !== null;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (kept) notice('A new version of this page is kept for use offline: reload the page to use it.');
    kept = true;
  });
}
