// The toolbar's 16 × 16 icons, drawn as inline SVG so they stay sharp at any zoom.
const NS = 'http://www.w3.org/2000/svg';

// el() makes HTML elements; SVG shapes need their own namespace.
function svg(tag, attrs = {}, ...children) {
  const node = document.createElementNS(NS, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  for (const child of children) {
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

function icon(...shapes) {
  return svg('svg', { class: 'tb-icon', width: 16, height: 16, viewBox: '0 0 16 16', 'aria-hidden': 'true' }, ...shapes);
}

const tile = (fill, extra = {}) => svg('rect', { x: 0.5, y: 0.5, width: 15, height: 15, rx: 4, fill, ...extra });

export const ICONS = {
  step: () => icon(
    tile('#9fc9a2'),
    svg('circle', { cx: 8, cy: 8, r: 4.75, fill: '#fef9f2' }),
    svg('text', {
      x: 8, y: 10.6, 'text-anchor': 'middle', 'font-size': 7.5, 'font-weight': 700,
      fill: '#26251e', 'font-family': 'system-ui, sans-serif',
    }, '1'),
  ),
  block: () => icon(
    tile('#fdefd6', { stroke: '#d8c8a9' }),
    svg('rect', { x: 4.5, y: 4.5, width: 7, height: 7, rx: 1.5, fill: '#26251e' }),
  ),
  capability: () => icon(
    tile('#c0a8dd'),
    svg('path', { d: 'M8 3.6 L12.4 8 L8 12.4 L3.6 8 Z', fill: 'none', stroke: '#26251e', 'stroke-width': 1.4 }),
  ),
  bucket: () => icon(
    tile('#9fbbe0'),
    svg('rect', { x: 3.5, y: 3.5, width: 4, height: 4, fill: '#26251e' }),
    svg('rect', { x: 8.5, y: 8.5, width: 4, height: 4, fill: '#26251e' }),
  ),
  // Open: almond and pupil. Closed: the upper lid crossed out.
  eye: (open) => icon(open
    ? svg('g', { fill: 'none', stroke: 'currentColor', 'stroke-width': 1.4, 'stroke-linejoin': 'round' },
      svg('path', { d: 'M1.5 8 Q8 1.5 14.5 8 Q8 14.5 1.5 8 Z' }),
      svg('circle', { cx: 8, cy: 8, r: 2.2 }))
    : svg('g', { fill: 'none', stroke: 'currentColor', 'stroke-width': 1.4, 'stroke-linecap': 'round' },
      svg('path', { d: 'M1.5 8 Q8 1.5 14.5 8' }),
      svg('path', { d: 'M3 3 L13 13' }))),
};
