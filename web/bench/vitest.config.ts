// The interface's benchmarks: programs that print figures, run by bench/conversation_view/run.sh.
import { defineConfig, type UserConfig } from 'vitest/config';
import base from '../vite.config.ts';

export default defineConfig((env) => {
  const config = (typeof base === 'function' ? base(env) : base) as UserConfig;
  return { ...config, test: { ...config.test, include: ['bench/**/*.bench.tsx'], testTimeout: 600_000 } };
});
