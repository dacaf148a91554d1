// The page's entry: its language, the page itself, and on a host its offline copy.
import { onChange, startLanguage } from './language.js';
import { keepOffline } from './offline.js';
import { startPage } from './selection.js';
import { notice } from './view.js';

startLanguage(document.getElementById('language'));
startPage();
keepOffline(notice, onChange);
