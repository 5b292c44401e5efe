// The right sidebar's model as the session page finds it.
import { createContext, useContext } from 'solid-js';
import type { RightSidebarState } from './rightSidebar';

export const RightSidebarContext = createContext<RightSidebarState>();

export function useRightSidebar(): RightSidebarState | undefined {
  return useContext(RightSidebarContext);
}
