// What every renderer of the pane receives.
import type { Bridge } from '../../bridge';
import type { PreviewResult } from '../watcher';
import type { Zoom } from '../zoom';

export interface RendererProps {
  bridge: Bridge;
  path: string;
  name: string;
  /** Any change reloads the content from disk. */
  refreshKey: number;
  zoom: Zoom;
  focused: boolean;
  onResult: (result: PreviewResult) => void;
  /** The percentage that "fit" comes to, for renderers that fit to width. */
  onFitPercent?: (percent: number) => void;
  onOpenExternally: () => void;
  /** A web link clicked in the document: opened in the system browser. */
  onOpenUrl: (url: string) => void;
}

export async function readBytes(bridge: Bridge, path: string): Promise<Uint8Array> {
  return new Uint8Array(await bridge.invoke('plugin:fs|read_file', { path }));
}
