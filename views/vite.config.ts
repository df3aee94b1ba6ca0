import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'
import { deploymentPlugin } from './build/deployment.ts'
import { startupBundlesPlugin } from './build/startup_bundles.ts'

export default defineConfig({
  plugins: [vue(), deploymentPlugin(), startupBundlesPlugin()],
  base: '/',
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The bundle is embedded in the executable; source maps would only add weight.
    sourcemap: false,
    target: 'safari16',
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts', 'src/**/*.test.ts'],
  },
})
