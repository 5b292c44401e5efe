// Events the desktop shell sends about the application window.

/** The window became the active one / stopped being it (the toplevel's focus, not the page's). */
export const kWindowFocusEvent = 'window://focus';
export const kWindowBlurEvent = 'window://blur';
