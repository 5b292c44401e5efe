// The right sidebar's per-task preview state, as the stores need it; the sidebar itself is added by
// the preview module.
export function createRightSidebarState() {
  return {
    dropSessionState: (_sessionId: string) => {},
    resetAutoPreviews: () => {},
  };
}

export type RightSidebarState = ReturnType<typeof createRightSidebarState>;
