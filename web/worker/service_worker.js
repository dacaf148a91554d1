// Keeps the page's files, so that the page opens and makes DOLs with no
// network once it has been visited on a host. The cache is named by the
// release and its files (the build defines both: web/build/release_cache.mjs),
// so a new release fills a cache of its own, and the old one is dropped once
// it takes over.
/* global BREVANTA_RELEASE, BREVANTA_PAGE_FILES */

const cacheName = `brevanta-dol-${BREVANTA_RELEASE}`;
const pageFiles = BREVANTA_PAGE_FILES;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(pageFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('brevanta-dol-') && name !== cacheName) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The page's own files from the cache (a visit to its folder is a visit to
// index.html); anything else as the network gives it.
self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== 'GET' || url.origin !== self.location.origin) return;
  const asked = event.request.mode === 'navigate' && url.pathname.endsWith('/') ? './index.html' : event.request;
  event.respondWith(caches.open(cacheName)
    .then((cache) => cache.match(asked, { ignoreSearch: true }))
    .then((kept) => kept ?? fetch(event.request)));
});
