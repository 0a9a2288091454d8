// The notice line under the workflow strip.
import { byId } from './state';
import { setVisibleText } from './visible';

export interface NoticeAction {
  id: string;
  label: string;
  run: () => void;
}

export function showNotice(text: string, isError = false, action?: NoticeAction): void {
  const notice = byId('notice');
  // Plain text: a service sentence may quote file contents or names, whose
  // hidden characters are shown by their codes.
  setVisibleText(notice, text);
  if (action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.id = action.id;
    button.className = 'notice-action';
    button.textContent = action.label;
    button.addEventListener('click', action.run);
    notice.append(button);
  }
  notice.hidden = text === '';
  notice.classList.toggle('error', isError);
  if (text !== '') notice.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}
