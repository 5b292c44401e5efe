// Credits and orders as the pages read them; filled by the billing module.
export function createPaidFeatureStore() {
  return {};
}

export type PaidFeatureStore = ReturnType<typeof createPaidFeatureStore>;
