// Checks that run inside the page, the same in Chromium (page.evaluate) and in WebKitGTK (the
// function's text in a document-start script). Each is self-contained: no outside names.

/** Opens the node log and reports where its newest line sits once the box has settled. */
export async function logEndProbe() {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const settle = async (box: HTMLElement) => {
    let last = -1;
    for (let still = 0, i = 0; still < 10 && i < 600; i++) {
      await frame();
      const t = box.scrollTop * 100000 + box.scrollHeight;
      if (t === last) still++;
      else [still, last] = [0, t];
    }
  };
  let summary: HTMLElement | null;
  while (!(summary = document.querySelector('details.log-wrap summary'))) await frame();
  await document.fonts.ready;
  summary.click();
  let box: HTMLElement | null;
  while (!(box = document.querySelector('.log'))) await frame();
  await settle(box);
  const lines = [...box.querySelectorAll('.log-line')];
  const b = box.getBoundingClientRect();
  const innerBottom = b.bottom - parseFloat(getComputedStyle(box).borderBottomWidth);
  const visible = lines
    .map((el, i) => [i, el.getBoundingClientRect()] as const)
    .filter(([, r]) => r.bottom > b.top + 1 && r.top < innerBottom - 1)
    .map(([i]) => i);
  const last = lines[lines.length - 1].getBoundingClientRect();
  return {
    // How far the newest line's foot sits above the box's inner foot (its padding when at the end).
    lastLineAboveFoot: Math.round(innerBottom - last.bottom),
    lastLineHeight: Math.round(last.height),
    firstVisible: visible[0],
    lastVisible: visible[visible.length - 1],
    leftToScroll: Math.round(box.scrollHeight - box.clientHeight - box.scrollTop),
  };
}

/** Scrolls the open node log halfway back, as a reader does; reports where it is once settled. */
export async function logReaderProbe() {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const box = document.querySelector('.log') as HTMLElement;
  box.scrollTop = Math.round(box.scrollTop / 2);
  const put = box.scrollTop;
  let last = -1;
  for (let still = 0, i = 0; still < 10 && i < 600; i++) {
    await frame();
    if (box.scrollTop === last) still++;
    else [still, last] = [0, box.scrollTop];
  }
  return { put, after: box.scrollTop };
}

/**
 * In the open node log, for each distance: scrolls the box away, then back to that many pixels
 * short of its end, as a reader does, and narrows the box so its wrapping lines grow. Reports
 * how much the text grew and how far from its end the box is once it has settled.
 */
export async function logPinProbe(aways: number[]) {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const box = document.querySelector('.log') as HTMLElement;
  const scrollTo = async (top: number) => {
    if (Math.abs(box.scrollTop - top) < 0.5) return;
    const scrolled = new Promise((r) => box.addEventListener('scroll', r, { once: true }));
    box.scrollTop = top;
    await scrolled;
    await frame();
  };
  const settle = async () => {
    let last = -1;
    for (let still = 0, i = 0; still < 10 && i < 600; i++) {
      await frame();
      const t = box.scrollTop * 100000 + box.scrollHeight;
      if (t === last) still++;
      else [still, last] = [0, t];
    }
  };
  const out = [];
  for (const [i, away] of aways.entries()) {
    const end = box.scrollHeight - box.clientHeight;
    await scrollTo(end - 50);
    await scrollTo(end - away);
    const before = box.scrollHeight;
    box.style.width = `${Math.round(80 * 0.7 ** i)}%`;
    await settle();
    out.push({
      away,
      grew: box.scrollHeight - before,
      leftToScroll: Math.round(box.scrollHeight - box.clientHeight - box.scrollTop),
    });
  }
  return out;
}

/** Whether a `.table-wrap` box shows a sideways scroll bar, and how far its table overflows. */
export async function tableScrollProbe(selector: string) {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  let wrap: HTMLElement | null;
  for (;;) {
    wrap = document.querySelector(selector);
    if (wrap?.querySelector('tbody tr')) break;
    await frame();
  }
  await document.fonts.ready;
  // The box's foot in view, where its scroll bar is.
  wrap.scrollIntoView({ block: 'end' });
  await frame();
  await frame();
  const cs = getComputedStyle(wrap);
  const px = (v: string) => parseFloat(v);
  const bar = wrap.offsetHeight - px(cs.borderTopWidth) - px(cs.borderBottomWidth) - wrap.clientHeight;
  const heads = [...wrap.querySelectorAll('th')];
  const lastHead = heads[heads.length - 1].getBoundingClientRect();
  const w = wrap.getBoundingClientRect();
  return {
    overflow: Math.round(wrap.scrollWidth - wrap.clientWidth),
    // The room that a sideways scroll bar takes under the table, and a vertical one beside it.
    scrollbarHeight: Math.round(bar),
    scrollbarWidth: Math.round(wrap.offsetWidth - px(cs.borderLeftWidth) - px(cs.borderRightWidth) - wrap.clientWidth),
    verticalOverflow: Math.round(wrap.scrollHeight - wrap.clientHeight),
    lastHeadRight: Math.round(lastHead.right),
    wrapRight: Math.round(w.right),
    // The strip between the table's foot and the box's bottom border, in window pixels.
    strip: {
      top: Math.round(w.bottom - px(cs.borderBottomWidth) - bar),
      left: Math.round(w.left + px(cs.borderLeftWidth)),
      right: Math.round(w.right - px(cs.borderRightWidth)),
    },
  };
}

/** The tiny pills of a table, once it has them: their texts, line counts, heights and wrapping. */
export async function tablePillsProbe(selector: string) {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  while (!document.querySelector(`${selector} tbody .pill-tiny`)) await frame();
  await document.fonts.ready;
  await frame();
  return [...document.querySelectorAll<HTMLElement>(`${selector} tbody .pill-tiny`)].map((pill) => {
    // The lines of its text, the dot aside.
    const tops = new Set<number>();
    const walker = document.createTreeWalker(pill, NodeFilter.SHOW_TEXT);
    for (let t: Node | null; (t = walker.nextNode()); ) {
      const range = document.createRange();
      range.selectNodeContents(t);
      for (const r of range.getClientRects()) tops.add(Math.round(r.top));
    }
    return {
      text: pill.textContent,
      lines: tops.size,
      height: Math.round(pill.getBoundingClientRect().height),
      whiteSpace: getComputedStyle(pill).whiteSpace,
    };
  });
}

/** Opens a dashboard page by its sidebar label and waits until the top bar names it. */
export async function navProbe(label: string) {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  let button: HTMLElement | undefined;
  while (!(button = [...document.querySelectorAll<HTMLElement>('.nav-item')].find((b) => b.textContent?.endsWith(label)))) {
    await frame();
  }
  button.click();
  while (document.querySelector('.topbar .title')?.textContent !== label) await frame();
  return label;
}

/** Every select on the page, once the first is there: the text of its choice and of its options. */
export async function selectsProbe() {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  while (!document.querySelector('select')) await frame();
  return [...document.querySelectorAll('select')].map((s) => ({
    shown: s.selectedOptions[0]?.textContent ?? null,
    options: [...s.options].map((o) => o.textContent),
  }));
}

/** The model cards' names and pills: their line counts and whether they overlap. */
export async function modelHeadsProbe() {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  while (document.querySelectorAll('.model-card').length < 2) await frame();
  await document.fonts.ready;
  await frame();
  const lines = (el: Element) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  };
  return [...document.querySelectorAll('.model-head')].map((head) => {
    const name = head.querySelector('.model-name');
    const pill = head.querySelector('.pill-tiny');
    const card = head.closest('.model-card')!.getBoundingClientRect();
    return {
      name: name?.textContent ?? null,
      nameLines: name ? lines(name) : 0,
      pill: pill?.textContent ?? null,
      pillLines: pill ? lines(pill) : 0,
      apart: !name || !pill || name.getBoundingClientRect().right <= pill.getBoundingClientRect().left,
      inside: !pill || pill.getBoundingClientRect().right <= card.right,
    };
  });
}

/**
 * Waits for the Earnings page's CLAIM button to be enabled and gives it the focus. From then on
 * every focus that lands outside an open dialog is recorded, for `focusProbe` to report.
 */
export async function claimFocusedProbe() {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  let claim: HTMLButtonElement | undefined;
  while (!(claim = [...document.querySelectorAll('button')].find((b) => b.textContent === 'CLAIM' && !b.disabled))) {
    await frame();
  }
  const strays: string[] = [];
  (window as any).__strayFocus = strays;
  document.addEventListener(
    'focusin',
    (e) => {
      const el = e.target as HTMLElement;
      if (document.querySelector('.modal') && !el.closest('.modal')) strays.push(`${el.tagName} ${el.textContent}`);
    },
    true,
  );
  claim.focus();
  return document.activeElement === claim;
}

/**
 * Where the keyboard focus is: "dialog" for the dialog's box, a control's text, or "page" for
 * none. With `until` it first waits (for at most 600 frames) until the dialog is "open" with the
 * focus in it, "claiming" with the focus in it, or "closed" with the focus on a control.
 */
export async function focusProbe(until?: 'open' | 'claiming' | 'closed') {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const modal = () => document.querySelector('.modal');
  const inModal = () => !!modal()?.contains(document.activeElement);
  const reached = {
    open: inModal,
    claiming: () => inModal() && [...document.querySelectorAll('button')].some((b) => b.textContent === 'CLAIMING…'),
    closed: () => !modal() && document.activeElement instanceof HTMLButtonElement,
  };
  for (let i = 0; until && !reached[until]() && i < 600; i++) await frame();
  const el = document.activeElement;
  const focus = !el || el === document.body ? 'page' : el === modal() ? 'dialog' : (el.textContent ?? '');
  return { focus, open: !!modal(), strays: [...((window as any).__strayFocus ?? [])] as string[] };
}

/**
 * The top bar once the node chip names a model: whether the node id (the chip's text from its
 * last "node ") shows whole and unclipped inside the bar, whether the model's text is cut and
 * ends in an ellipsis, and whether the page title shows whole on one line.
 */
export async function topbarProbe() {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  let chip: HTMLElement | null;
  while (!(chip = document.querySelector('.node-chip'))?.textContent?.includes(' · ')) await frame();
  await document.fonts.ready;
  await frame();
  const bar = document.querySelector('.topbar') as HTMLElement;
  const title = bar.querySelector('.title') as HTMLElement;
  const barBox = bar.getBoundingClientRect();
  const barRight = barBox.right - parseFloat(getComputedStyle(bar).paddingRight);
  // The text node holding the node id, and a range over "node {id}".
  const walker = document.createTreeWalker(chip, NodeFilter.SHOW_TEXT);
  let idText: Text | null = null;
  for (let t: Node | null; (t = walker.nextNode()); ) if (t.textContent!.includes('node ')) idText = t as Text;
  const range = document.createRange();
  range.setStart(idText!, idText!.data.lastIndexOf('node '));
  range.setEnd(idText!, idText!.data.length);
  const id = range.getBoundingClientRect();
  // What is drawn at the id's two ends: its own element unless something clips it away.
  const y = id.top + id.height / 2;
  const shows = (x: number) => {
    const hit = document.elementFromPoint(x, y);
    return !!hit && (hit === idText!.parentElement || hit.contains(idText!.parentElement));
  };
  // The element that holds the model's name, when it is not the id's own.
  const name = [...chip.querySelectorAll<HTMLElement>('*')].find((el) => !el.contains(idText) && el.textContent!.length > 0);
  const lines = (el: Element) => {
    const r = document.createRange();
    r.selectNodeContents(el);
    return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size;
  };
  const titleBox = title.getBoundingClientRect();
  return {
    tooltip: chip.title,
    idWhole: id.right <= barRight + 0.5 && id.right <= innerWidth && shows(id.left + 1) && shows(id.right - 1),
    idRight: Math.round(id.right),
    barRight: Math.round(barRight),
    nameCut: name ? name.scrollWidth > name.clientWidth : null,
    nameEllipsis: name ? getComputedStyle(name).textOverflow : null,
    nameLeft: name ? Math.round(name.getBoundingClientRect().left) : null,
    titleRight: Math.round(titleBox.right),
    titleWhole: title.scrollWidth <= title.clientWidth && lines(title) === 1,
  };
}

/**
 * The node chip's separator once the chip names a model: the room before "·" (from where the
 * model's name ends, at its ellipsis' box when it is cut) and after it (to the "n" of "node"),
 * measured on the rendered text, with the width of a space in the chip's font.
 */
export async function chipGapsProbe() {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  let chip: HTMLElement | null;
  while (!(chip = document.querySelector('.node-chip'))?.textContent?.includes(' · ')) await frame();
  await document.fonts.ready;
  await frame();
  const texts: Text[] = [];
  const walker = document.createTreeWalker(chip, NodeFilter.SHOW_TEXT);
  for (let t: Node | null; (t = walker.nextNode()); ) texts.push(t as Text);
  const charBox = (text: Text, at: number) => {
    const r = document.createRange();
    r.setStart(text, at);
    r.setEnd(text, at + 1);
    return r.getBoundingClientRect();
  };
  const dotText = texts.find((t) => t.data.includes('·'))!;
  const dot = charBox(dotText, dotText.data.indexOf('·'));
  const nodeText = texts.find((t) => t.data.startsWith('node ')) ?? dotText;
  const n = charBox(nodeText, nodeText.data.indexOf('node '));
  const name = texts[0].parentElement!;
  const nameText = document.createRange();
  nameText.selectNodeContents(texts[0]);
  const cut = name.scrollWidth > name.clientWidth;
  const nameRight = cut ? name.getBoundingClientRect().right : nameText.getBoundingClientRect().right;
  const probe = document.createElement('span');
  probe.textContent = '\u00a0';
  chip.append(probe);
  const space = probe.getBoundingClientRect().width;
  probe.remove();
  return { text: chip.textContent, cut, before: dot.left - nameRight, after: n.left - dot.right, space };
}

/**
 * A point to press on: inside the claim dialog's box (in its padding, clear of its text and
 * buttons), on its backdrop (clear of the box), or at the middle of the enabled button of the
 * given text. Waits for it to be there; fails when something else would take the press.
 */
export async function pointProbe(target: string) {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const find = () => {
    if (target === 'box') return document.querySelector<HTMLElement>('.modal');
    if (target === 'backdrop') return document.querySelector<HTMLElement>('.modal-backdrop');
    return [...document.querySelectorAll('button')].find((b) => b.textContent === target && !b.disabled) ?? null;
  };
  let el: HTMLElement | null;
  for (let i = 0; !(el = find()); i++) {
    if (i > 600) throw new Error(`no ${target} to press on`);
    await frame();
  }
  await frame();
  const r = el.getBoundingClientRect();
  const at =
    target === 'box' || target === 'backdrop' ? { x: r.left + 8, y: r.top + 8 } : { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  const hit = document.elementFromPoint(at.x, at.y);
  if (hit !== el) throw new Error(`${target} at ${at.x},${at.y} is covered by ${hit?.tagName}.${hit?.className}`);
  return at;
}

/** Makes the stand-in answer `cmd` with `value` from now on, or fail with the text `fail`. */
export async function standInProbe({ cmd, value, fail }: { cmd: string; value?: unknown; fail?: string }) {
  const standIn = (window as any).__standIn;
  if (fail !== undefined) standIn.fail(cmd, fail);
  else standIn.answer(cmd, value);
  return cmd;
}

/**
 * An earnings poll: REFRESH runs the same load as the poll's timer (a click by script, which
 * moves no focus, reaching it behind an open dialog too). Waits for the card to show the answer:
 * "unavailable" for a failed load, "unclaimable" for a ledger with CLAIM disabled.
 */
export async function pollProbe(until: 'unavailable' | 'unclaimable') {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);
  button('REFRESH')!.click();
  const reached = {
    unavailable: () => !!document.querySelector('.ledger-card .notice-err') && !button('CLAIM'),
    unclaimable: () => !!button('CLAIM')?.disabled,
  };
  for (let i = 0; !reached[until](); i++) {
    if (i > 600) throw new Error(`the card never became ${until}`);
    await frame();
  }
  return until;
}

/**
 * The claim dialog and the focus once things have settled: with `until`, first waits (for at
 * most 600 frames) until the dialog is "open", "closed", or closed over a ledger whose CLAIM is
 * "unclaimable" (disabled) or "unavailable" (gone), then two frames more, since an engine drops
 * the focus of a button that went away or was disabled only at its next frame. The focus reads
 * "dialog" for the box, "page" for none, else the control's text.
 */
export async function settledProbe(until?: 'open' | 'closed' | 'unclaimable' | 'unavailable') {
  const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  const modal = () => document.querySelector('.modal');
  const claim = () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'CLAIM');
  const reached = {
    open: () => !!modal(),
    closed: () => !modal(),
    unclaimable: () => !modal() && !!claim()?.disabled,
    unavailable: () => !modal() && !claim() && !!document.querySelector('.ledger-card .notice-err'),
  };
  for (let i = 0; until && !reached[until]() && i < 600; i++) await frame();
  await frame();
  await frame();
  const el = document.activeElement;
  const focus = !el || el === document.body ? 'page' : el === modal() ? 'dialog' : (el.textContent ?? '');
  return { open: !!modal(), focus };
}
