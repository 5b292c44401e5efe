// Source code and plain text in a read-only editor: line numbers, search, token colours.
import { defaultKeymap } from '@codemirror/commands';
import { HighlightStyle, syntaxHighlighting, type LanguageSupport } from '@codemirror/language';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { Compartment, EditorState } from '@codemirror/state';
import { drawSelection, EditorView, highlightSpecialChars, keymap, lineNumbers } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import { createEffect, createSignal, on, onCleanup, Show } from 'solid-js';
import { decodeCodeText } from '../decode';
import { languageFor } from '../fileKinds';
import { FailureState, LoadingState } from '../PaneStates';
import { kCodeLabel, kFailureTexts } from '../texts';
import { zoomFactor } from '../zoom';
import { readBytes, type RendererProps } from './types';

const codeColours = HighlightStyle.define([
  { tag: t.comment, color: '#8a919c', fontStyle: 'italic' },
  { tag: [t.keyword, t.modifier], color: '#a626a4' },
  { tag: [t.operator, t.punctuation], color: '#5c6370' },
  { tag: [t.string, t.regexp, t.special(t.string)], color: '#2e8a43' },
  { tag: [t.number, t.bool, t.null], color: '#b76b01' },
  { tag: [t.typeName, t.className, t.namespace], color: '#c18401' },
  { tag: [t.function(t.variableName), t.definition(t.variableName), t.propertyName], color: '#2f6fed' },
  { tag: [t.name, t.variableName, t.attributeName], color: '#383a42' },
  { tag: t.invalid, color: '#d93026' },
]);

const kBaseFontPx = 13;
const zoomTheme = (factor: number) =>
  EditorView.theme({
    '&': { fontSize: `${kBaseFontPx * factor}px`, height: '100%' },
    '.cm-content, .cm-gutter': { lineHeight: `${1.6}` },
  });

export function CodeView(props: RendererProps) {
  const [failed, setFailed] = createSignal(false);
  const [ready, setReady] = createSignal(false);
  const zoom = new Compartment();
  let host!: HTMLDivElement;
  let view: EditorView | null = null;

  createEffect(
    on([() => props.path, () => props.refreshKey], ([path]) => {
      let current = true;
      onCleanup(() => (current = false));
      const scrollTop = view?.scrollDOM.scrollTop ?? 0;
      const samePath = view !== null && host.dataset.path === path;
      const language = languageFor(props.name);
      const support: Promise<LanguageSupport | null> = language ? language.load().catch(() => null) : Promise.resolve(null);
      Promise.all([readBytes(props.bridge, path), support]).then(
        ([bytes, lang]) => {
          if (!current) return;
          const decoded = decodeCodeText(bytes);
          if (!decoded.ok) {
            setFailed(true);
            props.onResult(false);
            return;
          }
          view?.destroy();
          view = new EditorView({
            parent: host,
            state: EditorState.create({
              doc: decoded.text,
              extensions: [
                EditorState.readOnly.of(true),
                EditorView.editable.of(false),
                lineNumbers(),
                highlightSpecialChars(),
                drawSelection(),
                search({ top: true }),
                highlightSelectionMatches(),
                keymap.of([...searchKeymap, ...defaultKeymap]),
                syntaxHighlighting(codeColours),
                zoom.of(zoomTheme(zoomFactor(props.zoom))),
                EditorView.contentAttributes.of({ 'aria-label': kCodeLabel(props.name) }),
                lang ?? [],
              ],
            }),
          });
          host.dataset.path = path;
          if (samePath) requestAnimationFrame(() => view?.scrollDOM.scrollTo({ top: scrollTop }));
          setFailed(false);
          setReady(true);
          props.onResult(true);
        },
        () => {
          if (!current) return;
          setFailed(true);
          props.onResult(false);
        },
      );
    }),
  );

  createEffect(() => {
    const factor = zoomFactor(props.zoom);
    view?.dispatch({ effects: zoom.reconfigure(zoomTheme(factor)) });
    view?.requestMeasure();
  });
  onCleanup(() => view?.destroy());

  return (
    <>
      <Show when={failed()}>
        <FailureState {...kFailureTexts.code} onOpenExternally={props.onOpenExternally} />
      </Show>
      <Show when={!failed() && !ready()}>
        <LoadingState />
      </Show>
      <div class="code-host" ref={host} hidden={failed() || !ready()} />
    </>
  );
}
