// Pointing at the map, by mouse, touch or pen (pointer events): the wheel
// zooms about the cursor in steps of one mouse notch, its small deltas
// adding up; a drag pans; a shift-drag with a mouse zooms into a
// rectangle; two fingers pinch about their midpoint; a tap or click picks
// a cell. While a gesture moves, the drawn map follows it by a CSS
// transform; once it settles, the handler is told the whole change.
const NOTCH = 100; // wheel pixels to one zoom step
const SETTLE_MS = 250; // a wheel gesture's pause that ends it
const TAP = 5; // pixels a tap may move

// The wheel's delta in pixels, whatever its unit.
function wheelPixels(event) {
  return event.deltaMode === 1 ? event.deltaY * 40 : event.deltaMode === 2 ? event.deltaY * 800 : event.deltaY;
}

// `on` receives: zoom(steps, x, y, first) for the wheel, where first is
// true for a gesture's first step; pan(dx, dy) in CSS pixels; pinch(scale,
// x, y); rectangle(x0, y0, x1, y1); pick(x, y); hover(x, y) or hover(null).
// Points are CSS pixels of `target`.
export function attachGestures(target, moving, overlayRectangle, on) {
  const point = (event) => {
    const box = target.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top };
  };

  let wheel = 0, wheelSteps = 0, wheelTimer = null;
  target.addEventListener(
    "wheel",
    (event) => {
      event.preventDefault();
      wheel -= wheelPixels(event);
      const p = point(event);
      let steps = 0;
      while (Math.abs(wheel) >= NOTCH) {
        steps += Math.sign(wheel);
        wheel -= Math.sign(wheel) * NOTCH;
      }
      if (steps !== 0) {
        on.zoom(steps, p.x, p.y, wheelSteps === 0);
        wheelSteps += Math.abs(steps);
      }
      clearTimeout(wheelTimer);
      wheelTimer = setTimeout(() => {
        // A settled gesture leaves no part of a notch behind.
        wheel = 0;
        wheelSteps = 0;
      }, SETTLE_MS);
    },
    { passive: false },
  );

  const pointers = new Map(); // pointerId -> { start, now }
  let gesture = null; // { kind: "pan" | "pinch" | "rectangle", ... }

  const reset = () => {
    moving.style.transform = "";
    overlayRectangle(null);
  };

  target.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "mouse" && event.button !== 0) {
      return;
    }
    target.setPointerCapture(event.pointerId);
    const p = point(event);
    pointers.set(event.pointerId, { start: p, now: p });
    if (pointers.size === 1) {
      gesture = { kind: event.shiftKey && event.pointerType === "mouse" ? "rectangle" : "pan", start: p, moved: false };
    } else if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      gesture = { kind: "pinch", distance: Math.hypot(a.now.x - b.now.x, a.now.y - b.now.y), mid: midpoint(a.now, b.now), moved: true };
      moving.style.transform = "";
    }
    event.preventDefault();
  });

  target.addEventListener("pointermove", (event) => {
    const p = point(event);
    const entry = pointers.get(event.pointerId);
    if (!entry) {
      on.hover(event.pointerType === "mouse" ? p : null);
      return;
    }
    entry.now = p;
    if (!gesture) {
      return;
    }
    if (gesture.kind === "pinch" && pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      const scale = Math.hypot(a.now.x - b.now.x, a.now.y - b.now.y) / Math.max(1, gesture.distance);
      const mid = midpoint(a.now, b.now);
      gesture.scale = scale;
      gesture.now = mid;
      moving.style.transformOrigin = `${gesture.mid.x}px ${gesture.mid.y}px`;
      moving.style.transform = `translate(${mid.x - gesture.mid.x}px, ${mid.y - gesture.mid.y}px) scale(${scale})`;
      return;
    }
    const dx = p.x - gesture.start.x, dy = p.y - gesture.start.y;
    if (Math.abs(dx) + Math.abs(dy) > TAP) {
      gesture.moved = true;
    }
    if (!gesture.moved) {
      return;
    }
    if (gesture.kind === "rectangle") {
      overlayRectangle({ x0: gesture.start.x, y0: gesture.start.y, x1: p.x, y1: p.y });
    } else if (gesture.kind === "pan") {
      moving.style.transform = `translate(${dx}px, ${dy}px)`;
    }
  });

  const end = (event) => {
    const entry = pointers.get(event.pointerId);
    if (!entry) {
      return;
    }
    pointers.delete(event.pointerId);
    const g = gesture;
    if (!g) {
      return;
    }
    if (g.kind === "pinch") {
      if (pointers.size === 0) {
        gesture = null;
        reset();
        if (g.scale && Math.abs(Math.log2(g.scale)) > 0.05) {
          on.pinch(g.scale, g.mid.x, g.mid.y, g.now.x - g.mid.x, g.now.y - g.mid.y);
        }
      }
      return; // one finger lifted: the pinch ends when both are
    }
    gesture = null;
    reset();
    if (event.type === "pointercancel") {
      return;
    }
    const p = point(event);
    if (Math.abs(p.x - g.start.x) + Math.abs(p.y - g.start.y) > TAP) {
      g.moved = true;
    }
    if (!g.moved) {
      on.pick(p.x, p.y);
    } else if (g.kind === "rectangle") {
      on.rectangle(g.start.x, g.start.y, p.x, p.y);
    } else {
      on.pan(p.x - g.start.x, p.y - g.start.y);
    }
  };
  target.addEventListener("pointerup", end);
  target.addEventListener("pointercancel", end);
  target.addEventListener("pointerleave", (event) => {
    if (!pointers.has(event.pointerId)) {
      on.hover(null);
    }
  });
}

function midpoint(a, b) {
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
}
