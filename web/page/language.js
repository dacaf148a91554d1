// The page's language: chosen from the browser's own (or the menu's last
// choice, remembered), set on <html> as `lang` and `dir`, and every text of
// the page drawn in it. Each element that shows a message keeps the message
// and its values (data-text, data-text-ATTRIBUTE: a key, or the value as
// JSON), so that another choice in the menu draws the whole page anew,
// rows already made among them.
import * as wording from './wording.js';

const storageKey = 'brevanta-language';
// The attributes that may hold a message, beside the text.
const attributes = ['aria-label', 'placeholder', 'title'];
let current = wording.sourceLanguage;

// A page opened from disk may have no storage (WebKit), or one that throws.
function remembered() {
  try {
    return globalThis.localStorage?.getItem(storageKey) ?? null;
  } catch {
    return null;
  }
}
function remember(language) {
  try {
    globalThis.localStorage?.setItem(storageKey, language);
  } catch {
    // Not kept: the browser's own languages choose again next time.
  }
}

export const language = () => current;
export const text = (value) => wording.textOf(current, value);
export const message = (key, args = {}) => ({ key, args });

const stored = (value) => (typeof value === 'object' && value !== null ? JSON.stringify(wording.storable(value)) : `${value}`);
const valueOf = (held) => (held.startsWith('{') ? JSON.parse(held) : { key: held });

// Shows `value` (a message, or any value of wording.js) as the text of
// `element`, or as its `attribute`, now and in each language chosen later.
export function show(element, value, attribute = null) {
  if (attribute) {
    element.setAttribute(`data-text-${attribute}`, stored(value));
    element.setAttribute(attribute, text(value));
  } else {
    element.setAttribute('data-text', stored(value));
    element.textContent = text(value);
  }
  return element;
}

// A new element of `tag` showing `value`.
export function shown(tag, attributesOf, value) {
  const element = document.createElement(tag);
  for (const [name, given] of Object.entries(attributesOf)) element.setAttribute(name, given);
  return show(element, value);
}

function drawAll() {
  document.documentElement.lang = current;
  document.documentElement.dir = wording.directionOf(current);
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = text(valueOf(element.getAttribute('data-text')));
  }
  for (const attribute of attributes) {
    for (const element of document.querySelectorAll(`[data-text-${attribute}]`)) {
      element.setAttribute(attribute, text(valueOf(element.getAttribute(`data-text-${attribute}`))));
    }
  }
  document.title = text({ key: 'page.title' });
}

const listeners = [];
// `listener(language)` is told of each language chosen after the first.
export const onChange = (listener) => listeners.push(listener);

export function choose(language) {
  current = wording.languages.includes(language) ? language : wording.sourceLanguage;
  drawAll();
  for (const listener of listeners) listener(current);
}

// The language at the page's start, and the menu that changes it.
export function startLanguage(menu) {
  const kept = remembered();
  choose(wording.languages.includes(kept) ? kept : wording.chooseLanguage(navigator.languages ?? [navigator.language]));
  for (const each of wording.languages) {
    const option = document.createElement('option');
    Object.assign(option, { value: each, lang: each, textContent: wording.ownNames[each] });
    menu.append(option);
  }
  menu.value = current;
  menu.addEventListener('change', () => {
    remember(menu.value);
    choose(menu.value);
  });
}
