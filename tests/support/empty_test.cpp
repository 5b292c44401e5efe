// Placeholder test source for a test binary whose sources are not written yet.
