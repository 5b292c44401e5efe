// The interface's benchmarks: programs that print figures, run by bench/conversation_view/run.sh.
import { defineConfig } from 'vitest/config';
import base from '../vite.config';

export default defineConfig({ ...base, test: { ...base.test, include: ['bench/**/*.bench.tsx'], testTimeout: 600_000 } });
