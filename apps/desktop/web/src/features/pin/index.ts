// The pin windows load on their own, each in a chunk of its own, when the window opens.
export const loadPinterestSide = () => import('./PinterestSide').then((m) => m.PinterestSide);
export const loadPinWindow = () => import('./PinWindow').then((m) => m.PinWindow);
// Serve mode's page draws a pin window as a panel of its own.
export const loadPinPanel = () => import('./PinPanel').then((m) => m.PinPanel);
