// The row of the message's attachments above the editor: picture tiles and file tiles, each with
// its remove button.
import { createResource, For, Show } from 'solid-js';
import type { Bridge } from '../bridge';
import * as t from '../texts';
import type { Attachment } from './attachment';
import { CloseIcon, ImageIcon } from './icons';
import { tileKindText } from './kinds';

function ImageTile(props: { attachment: Attachment; bridge: Pick<Bridge, 'invoke'> }) {
  // Without a preview the picture is asked of the back end once.
  const [fetched] = createResource(
    () => (props.attachment.previewUrl ? null : props.attachment.path),
    (path) => props.bridge.invoke('attachment_image_data_url', { filePath: path }).catch(() => ''),
  );
  const src = () => props.attachment.previewUrl ?? fetched() ?? '';
  return (
    <Show when={src() !== ''} fallback={<span class="tile-placeholder">{fetched.loading ? null : <ImageIcon size={20} />}</span>}>
      <img class="tile-image" src={src()} alt={props.attachment.name || t.kUnnamedAttachment} />
    </Show>
  );
}

export function AttachmentStrip(props: { attachments: Attachment[]; bridge: Pick<Bridge, 'invoke'>; onRemove: (id: string) => void }) {
  return (
    <div class="attachment-strip" role="list">
      <For each={props.attachments}>
        {(attachment) => {
          const name = () => attachment.name || t.kUnnamedAttachment;
          const isImage = attachment.type === 'image';
          const removeTitle = isImage ? t.kRemoveImage : t.kRemoveFile;
          return (
            <div class={isImage ? 'attachment-tile image' : 'attachment-tile file'} role="listitem" title={name()} tabIndex={-1}>
              <Show
                when={isImage}
                fallback={
                  <>
                    <span class="tile-name">{name()}</span>
                    <span class="tile-kind">
                      <span class="tile-badge">{tileKindText(attachment.name)}</span>
                      <span class="tile-kind-text">{tileKindText(attachment.name)}</span>
                    </span>
                  </>
                }
              >
                <ImageTile attachment={attachment} bridge={props.bridge} />
              </Show>
              <button
                type="button"
                class="tile-remove"
                title={removeTitle}
                aria-label={`${removeTitle} ${name()}`}
                onClick={(event) => {
                  event.stopPropagation();
                  props.onRemove(attachment.id);
                }}
              >
                <CloseIcon size={12} />
              </button>
            </div>
          );
        }}
      </For>
    </div>
  );
}
