// Where the browser broke the lines of the texts in the panel's main part: for every element, the
// text of its own (its text children as one run: phrase marks cut a text into several nodes;
// another element between them ends the run), and each place in it where a character starts a
// new line, as "before|after" with up to four characters on either side (a space the line ended
// at included). Text in drop-downs is left out. A function expression, evaluated in the page by
// the Chromium tests and by the tests of the program's own web view.
() => {
  const out = [];
  const range = document.createRange();
  const parents = new Set();
  const walker = document.createTreeWalker(document.querySelector('main'), NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (!node.parentElement.closest('select')) parents.add(node.parentElement);
  }
  for (const parent of parents) {
    let text = '';
    let last = null;
    const starts = [];
    const endRun = () => {
      for (const at of starts) out.push(text.slice(Math.max(0, at - 4), at) + '|' + text.slice(at, at + 4));
      text = '';
      last = null;
      starts.length = 0;
    };
    for (const node of parent.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE) {
        if (node.nodeName !== 'WBR') endRun();
        continue;
      }
      for (let i = 0; i < node.data.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getClientRects()[0];
        // A new line starts to the left of the last character, and lower.
        if (box !== undefined && box.width > 0) {
          if (last !== null && box.left < last.left - 0.5 && box.top > last.top) starts.push(text.length);
          last = box;
        }
        text += node.data[i];
      }
    }
    endRun();
  }
  return out;
}
