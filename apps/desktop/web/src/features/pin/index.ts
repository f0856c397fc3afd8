// The pin windows load on their own, each in a chunk of its own, when the window opens.
export const loadPinterestSide = () => import('./PinterestSide').then((m) => m.PinterestSide);
export const loadPinWindow = () => import('./PinWindow').then((m) => m.PinWindow);
