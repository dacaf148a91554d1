// The page's entry: the page itself, and on a host its offline copy.
import { keepOffline } from './offline.js';
import { startPage } from './selection.js';
import { notice } from './view.js';

startPage();
keepOffline(notice);
