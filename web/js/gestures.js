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
  attachWheel(target, point, on);
  attachPointers(target, point, moving, overlayRectangle, on);
}

// The wheel's notches, added up until a gesture settles: a zoom step each.
function attachWheel(target, point, on) {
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
}

// One pointer pans, or with shift draws a rectangle, or taps; two pinch.
function attachPointers(target, point, moving, overlayRectangle, on) {
  // The pointers down (pointerId -> { start, now }) and the gesture they
  // make: { kind: "pan" | "pinch" | "rectangle", ... }.
  const st = { target, point, moving, overlayRectangle, on, pointers: new Map(), gesture: null };
  target.addEventListener("pointerdown", (event) => pointerDown(st, event));
  target.addEventListener("pointermove", (event) => pointerMove(st, event));
  const end = (event) => pointerEnd(st, event);
  target.addEventListener("pointerup", end);
  target.addEventListener("pointercancel", end);
  target.addEventListener("pointerleave", (event) => {
    if (!st.pointers.has(event.pointerId)) {
      on.hover(null);
    }
  });
}

function resetGesture(st) {
  st.moving.style.transform = "";
  st.overlayRectangle(null);
}

function pointerDown(st, event) {
  if (event.pointerType === "mouse" && event.button !== 0) {
    return;
  }
  st.target.setPointerCapture(event.pointerId);
  const p = st.point(event);
  st.pointers.set(event.pointerId, { start: p, now: p });
  if (st.pointers.size === 1) {
    st.gesture = { kind: event.shiftKey && event.pointerType === "mouse" ? "rectangle" : "pan", start: p, moved: false };
  } else if (st.pointers.size === 2) {
    const [a, b] = [...st.pointers.values()];
    st.gesture = { kind: "pinch", distance: Math.hypot(a.now.x - b.now.x, a.now.y - b.now.y), mid: midpoint(a.now, b.now), moved: true };
    st.moving.style.transform = "";
  }
  event.preventDefault();
}

function pointerMove(st, event) {
  const p = st.point(event);
  const entry = st.pointers.get(event.pointerId);
  if (!entry) {
    st.on.hover(event.pointerType === "mouse" ? p : null);
    return;
  }
  entry.now = p;
  if (!st.gesture) {
    return;
  }
  if (st.gesture.kind === "pinch" && st.pointers.size === 2) {
    const [a, b] = [...st.pointers.values()];
    const scale = Math.hypot(a.now.x - b.now.x, a.now.y - b.now.y) / Math.max(1, st.gesture.distance);
    const mid = midpoint(a.now, b.now);
    st.gesture.scale = scale;
    st.gesture.now = mid;
    st.moving.style.transformOrigin = `${st.gesture.mid.x}px ${st.gesture.mid.y}px`;
    st.moving.style.transform = `translate(${mid.x - st.gesture.mid.x}px, ${mid.y - st.gesture.mid.y}px) scale(${scale})`;
    return;
  }
  const dx = p.x - st.gesture.start.x, dy = p.y - st.gesture.start.y;
  if (Math.abs(dx) + Math.abs(dy) > TAP) {
    st.gesture.moved = true;
  }
  if (!st.gesture.moved) {
    return;
  }
  if (st.gesture.kind === "rectangle") {
    st.overlayRectangle({ x0: st.gesture.start.x, y0: st.gesture.start.y, x1: p.x, y1: p.y });
  } else if (st.gesture.kind === "pan") {
    st.moving.style.transform = `translate(${dx}px, ${dy}px)`;
  }
}

// A pointer lifted or lost: the gesture it ends, if any.
function pointerEnd(st, event) {
  const entry = st.pointers.get(event.pointerId);
  if (!entry) {
    return;
  }
  st.pointers.delete(event.pointerId);
  const g = st.gesture;
  if (!g) {
    return;
  }
  if (g.kind === "pinch") {
    if (st.pointers.size === 0) {
      st.gesture = null;
      resetGesture(st);
      if (g.scale && Math.abs(Math.log2(g.scale)) > 0.05) {
        st.on.pinch(g.scale, g.mid.x, g.mid.y, g.now.x - g.mid.x, g.now.y - g.mid.y);
      }
    }
    return; // one finger lifted: the pinch ends when both are
  }
  st.gesture = null;
  resetGesture(st);
  if (event.type === "pointercancel") {
    return;
  }
  const p = st.point(event);
  if (Math.abs(p.x - g.start.x) + Math.abs(p.y - g.start.y) > TAP) {
    g.moved = true;
  }
  if (!g.moved) {
    st.on.pick(p.x, p.y);
  } else if (g.kind === "rectangle") {
    st.on.rectangle(g.start.x, g.start.y, p.x, p.y);
  } else {
    st.on.pan(p.x - g.start.x, p.y - g.start.y);
  }
}

function midpoint(a, b) {
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
}
