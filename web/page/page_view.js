// The page's own elements, and what it says above the rows: a message (a
// problem, or what to do next), news that is no error, and the ways of
// saving that this browser offers. Every text is a message of the
// catalogues (language.js), drawn anew in another language.
import { message as m, show, text } from './language.js';

const byId = (id) => document.getElementById(id);
export const dom = {
  dataFile: byId('data-file'), roms: byId('roms'), romsLabel: document.querySelector('label[for=roms]'),
  create: byId('create'), message: byId('message'), notice: byId('notice'), results: byId('results'),
  links: byId('all'), progressArea: byId('progress-area'), progress: byId('progress'),
  progressText: byId('progress-text'), cancel: byId('cancel'), question: byId('question'),
  questionText: byId('question-text'), replace: byId('replace'), skip: byId('skip'),
  deliveries: byId('deliveries'), oneDelivery: byId('one-delivery'),
};

// The ROMs' input says what it takes: `extensions`, a ROM's.
export function showRomKinds(extensions) {
  const kinds = m('roms.kinds', { extensions: { list: extensions, join: 'list.files' } });
  show(dom.romsLabel, m('roms.label', { kinds }));
}

// Only the ways of saving that this browser offers; a lone one needs no choice.
export function showDeliveries() {
  for (const choice of dom.deliveries.querySelectorAll('[data-needs]')) {
    if (typeof window[choice.dataset.needs] !== 'function') choice.remove();
  }
  const alone = dom.deliveries.querySelectorAll('input[name=delivery]').length === 1;
  dom.deliveries.hidden = alone;
  dom.oneDelivery.hidden = !alone;
}

// The way of saving chosen.
export const deliveryChosen = () => document.querySelector('input[name=delivery]:checked')?.value ?? 'links';

// `said`: a message (see language.js), a problem, or '' for none.
export function say(said, focus) {
  if (said === '') {
    dom.message.removeAttribute('data-text');
    dom.message.textContent = '';
  } else show(dom.message, said.key ? said : { problem: said });
  focus?.focus();
}

// Whether the message line says `said` (a message) now.
export const saying = (said) => dom.message.textContent === text(said);

// News that is no error: a new version of the page, say.
export function notice(said) {
  show(dom.notice, said);
}

// `said` of the data file, which is marked as the one to choose again; at a
// press of the button, the keyboard's focus goes to it (a check that ends
// later, while the person types a name, say, leaves the focus where it is).
export function askForDataFile(said, { focus = true } = {}) {
  dom.dataFile.setAttribute('aria-invalid', 'true');
  say(said, focus ? dom.dataFile : undefined);
}

export function dataFileTaken() {
  dom.dataFile.removeAttribute('aria-invalid');
}
