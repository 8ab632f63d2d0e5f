// Page geometry the browser tests compare.

// Whether two boxes (as Playwright's boundingBox gives them) share some area.
export const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
