import { createRouter, createWebHistory } from 'vue-router'
import { routes } from './routes'

export function buildRouter() {
  return createRouter({
    history: createWebHistory('/'),
    routes,
    scrollBehavior: () => ({ top: 0 }),
  })
}
