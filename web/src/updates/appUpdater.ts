// Application updates and the version gate; filled by the updates module. Until then every
// version may send.
export function createAppUpdater() {
  return {
    ensureAllowedToSend: () => true,
  };
}

export type AppUpdater = ReturnType<typeof createAppUpdater>;
